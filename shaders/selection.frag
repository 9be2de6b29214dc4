#version 450
#extension GL_GOOGLE_include_directive : require
#include "push.glsl"
layout(set = 1, binding = 0) uniform sampler2D mask;
layout(location = 0) in vec2 vUv;
layout(location = 1) in vec4 vColor;
layout(location = 2) in vec2 vPos;
layout(location = 0) out vec4 outColor;
bool insideAt(vec2 uv) { return texture(mask, uv).r > 0.5; }
void main() {
    vec2 size = vec2(pc.maskW, pc.maskH);
    vec2 texel = 1.0 / size;
    bool inside = insideAt(vUv);
    vec2 cell = fract(vUv * size);
    float pxX = 1.0 / max(abs(dFdx(vUv.x * pc.maskW)) + abs(dFdy(vUv.x * pc.maskW)), 0.000001);
    float pxY = 1.0 / max(abs(dFdx(vUv.y * pc.maskH)) + abs(dFdy(vUv.y * pc.maskH)), 0.000001);
    float halfWidth = pc.width * pc.pixelScale * 0.5;
    bool edge = false;
    if (insideAt(vUv - vec2(texel.x, 0.0)) != inside && cell.x * pxX <= halfWidth) edge = true;
    else if (insideAt(vUv + vec2(texel.x, 0.0)) != inside && (1.0 - cell.x) * pxX <= halfWidth) edge = true;
    else if (insideAt(vUv - vec2(0.0, texel.y)) != inside && cell.y * pxY <= halfWidth) edge = true;
    else if (insideAt(vUv + vec2(0.0, texel.y)) != inside && (1.0 - cell.y) * pxY <= halfWidth) edge = true;
    if (!edge) discard;
    float phase = (vPos.x + vPos.y) * pc.freq;
    if (pc.isStatic == 0) phase += pc.time * pc.speed;
    float t = smoothstep(-pc.smoothing, pc.smoothing, sin(phase));
    outColor = pc.dark + (pc.light - pc.dark) * t;
}
