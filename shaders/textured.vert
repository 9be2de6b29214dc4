#version 450
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"
layout(location = 0) in vec2 inPos;
layout(location = 1) in vec2 inUv;
layout(location = 2) in vec4 inColor;
layout(location = 0) out vec2 vUv;
layout(location = 1) out vec4 vColor;
layout(location = 2) out vec2 vPos;
void main() {
    vUv = inUv;
    vColor = inColor;
    vPos = inPos;
    gl_Position = frame.projection * vec4(inPos, 0.0, 1.0);
}
