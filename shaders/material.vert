#version 450
#extension GL_GOOGLE_include_directive : require
#include "material_push.glsl"
layout(location = 0) in vec2 inPos;
layout(location = 1) in vec2 inUv;
layout(location = 2) in vec4 inColor;
layout(location = 0) out vec2 vUv;
layout(location = 1) out vec4 vColor;
void main() {
    vUv = inUv;
    vColor = inColor;
    gl_Position = vec4(mix(mp.rect.xy, mp.rect.zw, inPos), 0.0, 1.0);
}
