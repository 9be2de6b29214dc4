#version 450
#extension GL_GOOGLE_include_directive : require
#include "push.glsl"
layout(constant_id = 0) const int outputMode = 0;
layout(set = 1, binding = 0) uniform sampler2D tex;
layout(location = 0) in vec2 vUv;
layout(location = 1) in vec4 vColor;
layout(location = 2) in vec2 vPos;
layout(location = 0) out vec4 outColor;
void main() {
    vec4 c = clamp(texture(tex, vUv) * vColor, 0.0, 1.0);
    if (outputMode == 1) c = vec4(c.rgb * c.a, c.a);
    else if (outputMode == 2) c = vec4(1.0 - c.a + c.rgb * c.a, c.a);
    outColor = c;
}
