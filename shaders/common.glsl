// Frame uniforms shared by the 2-D stages: the projection, then the scale
// (device pixels per logical unit) the frame is drawn at.
layout(set = 0, binding = 1) uniform FrameUniforms {
    mat4 projection;
    vec4 frameInfo;  // x scale
} frame;
