#version 450
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"
layout(constant_id = 0) const int outputMode = 0;
layout(location = 0) in vec2 vPos;
layout(location = 1) in vec4 vColA;
layout(location = 2) in vec4 vColB;
layout(location = 3) in vec4 vParams;
layout(location = 4) in float vMode;
layout(location = 5) flat in float vKind;
layout(location = 0) out vec4 outColor;

const float PI = 3.14159265358979;

vec2 rot(vec2 v, float a) { return vec2(cos(a) * v.x - sin(a) * v.y, sin(a) * v.x + cos(a) * v.y); }

float gaussEdge(float d, float sigma) {
    float z = d / (sigma * 1.41421356237);
    float t = 1.0 / (1.0 + 0.3275911 * abs(z));
    float e = ((((1.061405429 * t - 1.453152027) * t + 1.421413741) * t - 0.284496736) * t + 0.254829592) * t * exp(-z * z);
    return z >= 0.0 ? 0.5 * e : 1.0 - 0.5 * e;
}

float nnmod(float a, float m) { return a - m * floor(a / m); }

float shapeDistance(int kind, vec2 p, vec4 B, vec4 P) {
    vec2 q = p - P.xy;
    if (kind == 0) return length(q) - P.z;
    if (kind == 1) return max(length(q) - P.w, P.z - length(q));
    if (kind == 2) {
        float a = nnmod(atan(q.y, q.x) - B.x + PI, 2.0 * PI) - PI;
        if (abs(a) <= B.y) return abs(length(q) - P.z) - P.w;
        float best = 1e30;
        for (int i = 0; i < 2; i++) {
            float e = i == 0 ? B.x - B.y : B.x + B.y;
            vec2 dir = vec2(cos(e), sin(e));
            best = min(best, length(q - dir * clamp(dot(q, dir), P.z - P.w, P.z + P.w)));
        }
        return best;
    }
    if (kind == 3) {
        vec2 a = P.xy, b = P.zw;
        vec2 ba = b - a;
        float h = clamp(dot(p - a, ba) / dot(ba, ba), 0.0, 1.0);
        return length(p - a - ba * h) - B.x;
    }
    if (kind == 4) {
        float r = min(B.x, min(P.z, P.w));
        vec2 s = rot(q, -B.y);
        vec2 dd = abs(s) - vec2(P.z - r, P.w - r);
        return length(max(dd, 0.0)) + min(max(dd.x, dd.y), 0.0) - r;
    }
    if (kind == 6) {
        vec2 s = rot(q, -B.y);
        s.x = abs(s.x);
        vec2 k1 = vec2(P.w, B.x);
        vec2 k2 = vec2(P.w - P.z, 2.0 * B.x);
        vec2 ca = vec2(s.x - min(s.x, s.y < 0.0 ? P.z : P.w), abs(s.y) - B.x);
        vec2 cb = s - k1 + k2 * clamp(dot(k1 - s, k2) / dot(k2, k2), 0.0, 1.0);
        float sgn = (cb.x < 0.0 && ca.y < 0.0) ? -1.0 : 1.0;
        return sgn * sqrt(min(dot(ca, ca), dot(cb, cb)));
    }
    float n = max(B.x, 3.0);
    float seg = 2.0 * PI / (2.0 * n);
    float a = nnmod(atan(q.y, q.x) - B.y, 2.0 * seg);
    if (a > seg) a = 2.0 * seg - a;
    vec2 apex = vec2(P.z, 0.0);
    vec2 valley = P.w * vec2(cos(seg), sin(seg));
    vec2 f = length(q) * vec2(cos(a), sin(a));
    vec2 pa = f - apex;
    vec2 ba = valley - apex;
    float h = clamp(dot(pa, ba) / dot(ba, ba), 0.0, 1.0);
    float u = length(pa - ba * h);
    float o = ba.x * (-apex.y) - ba.y * (-apex.x);
    float sd = ba.x * pa.y - ba.y * pa.x;
    return sd * o > 0.0 ? -u : u;
}

void main() {
    float m = vMode;
    vec4 A = vColA, B = vColB, P = vParams;
    vec2 p = vPos;
    vec4 c;
    if (m > 4.5) {
        float cell = max(P.y, 1.0);
        vec2 dev = floor(vPos * frame.frameInfo.x);
        uint cx = uint(floor((dev.x + 0.5) / cell));
        uint cy = uint(floor((dev.y + 0.5) / cell));
        uint seed = uint(P.x);
        uint h = cx * 374761393u + cy * 668265263u + seed * 2246822519u;
        h = (h ^ (h >> 13)) * 1274126177u;
        h = h ^ (h >> 16);
        float n = float(h & 0xFFFFu) / 65535.0 - 0.5;
        c = vec4(vec3(n > 0.0 ? 1.0 : 0.0), A.a * abs(n) * 2.0);
    } else if (m < 0.5) {
        c = A;
    } else if (m < 1.5) {
        vec2 axis = P.zw - P.xy;
        float len2 = dot(axis, axis);
        float t = len2 > 0.0 ? clamp(dot(p - P.xy, axis) / len2, 0.0, 1.0) : 0.0;
        c = A + (B - A) * t;
    } else if (m < 2.5) {
        float t = clamp((length(p - P.xy) - P.z) / max(P.w - P.z, 0.000001), 0.0, 1.0);
        c = A + (B - A) * t;
    } else {
        int kind = int(vKind + 0.5);
        float d = shapeDistance(kind, p, B, P) - B.z;
        float sigma = max(B.w, 0.35);
        float factor = m < 3.5 ? gaussEdge(d, sigma) : (d <= 0.0 ? gaussEdge(-d, sigma) : 0.0);
        c = vec4(A.rgb, A.a * factor);
    }
    c = clamp(c, 0.0, 1.0);
    if (outputMode == 1) c = vec4(c.rgb * c.a, c.a);
    else if (outputMode == 2) c = vec4(1.0 - c.a + c.rgb * c.a, c.a);
    outColor = c;
}
