layout(push_constant) uniform BatchPush {
    uint textureIndex;
    float maskW, maskH, time, speed, freq, smoothing;
    int isStatic;
    vec4 light;
    vec4 dark;
    float width, pixelScale;
} pc;
