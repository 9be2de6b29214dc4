#version 450
layout(set = 0, binding = 0) uniform sampler2D drawn;
layout(location = 0) in vec2 vUv;
layout(location = 0) out vec4 outColor;
// The drawn image holds the frame bottom row first; show it upright.
void main() { outColor = vec4(texture(drawn, vec2(vUv.x, 1.0 - vUv.y)).rgb, 1.0); }
