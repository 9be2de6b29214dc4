#version 450
#extension GL_GOOGLE_include_directive : require
#include "material_push.glsl"
layout(set = 0, binding = 0) uniform sampler2D textures[2048];
layout(location = 0) in vec2 vUv;
layout(location = 1) in vec4 vColor;
layout(location = 0) out vec4 outColor;
// The default material: the first input texture tinted by the vector.
void main() { outColor = texture(textures[mp.slots.x], vUv) * mp.vec * vColor; }
