// Push block of material draws, seen by both stages.
layout(push_constant) uniform MaterialPush {
    vec4 rect;  // destination in clip space: x0, y0, x1, y1
    vec4 vec;   // the caller's vector
    uvec4 slots;
    vec4 params[5];
} mp;
