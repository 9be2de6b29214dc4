// The three GLSL 330 core programs of the OpenGL backend (shapes, textured
// quads, selection outlines) and their compile and link steps. The maths is
// the processor rasteriser's (gpu/soft_raster.cpp), step for step.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "core/log.h"
#include "gl/gl_gpu.h"

// Positions pass through untransformed as well as projected, so the fragment stage measures
// distances in the same units as in_params. The kind is flat, which keeps it from being
// interpolated across a triangle; the mode is interpolated, which is why the fragment stage
// compares it against half steps such as 0.5 and 1.5. Locations 0 to 5 must agree with the vertex
// attribute setup.
const char* const glShapeVertexText = R"(#version 330 core
layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec4 in_colA;
layout(location = 2) in vec4 in_colB;
layout(location = 3) in vec4 in_params;
layout(location = 4) in float in_mode;
layout(location = 5) in float in_kind;
uniform mat4 projection;
out vec2 frag_pos;
out vec4 frag_colA;
out vec4 frag_colB;
out vec4 frag_params;
out float frag_mode;
flat out float frag_kind;
void main() {
    frag_pos = in_pos;
    frag_colA = in_colA;
    frag_colB = in_colB;
    frag_params = in_params;
    frag_mode = in_mode;
    frag_kind = in_kind;
    gl_Position = projection * vec4(in_pos, 0.0, 1.0);
}
)";

// tlvOutput: 1 premultiplied, 2 premultiplied over white (so a transparent
// fragment is white and min blending leaves the destination alone).
#define TLV_OUTPUT_GLSL                                                  \
    "uniform int OUT_MODE;\n"                                            \
    "vec4 tlvOutput(vec4 c) {\n"                                         \
    "    c = clamp(c, 0.0, 1.0);\n"                                      \
    "    if (OUT_MODE == 1) return vec4(c.rgb * c.a, c.a);\n"            \
    "    if (OUT_MODE == 2) return vec4(1.0 - c.a + c.rgb * c.a, c.a);\n" \
    "    return c;\n"                                                    \
    "}\n"

// The mode picks the paint: 0 flat A, 1 linear gradient, 2 radial gradient, 3 soft shape, 4 the
// same falloff inside the shape only, 5 grain. A radial gradient with P.z 10 and P.w 30 has t =
// 0.25 at distance 15. Modes 3 and 4 take a signed distance from sdShape, negative inside, and
// subtract B.z to grow the shape; fallGauss then gives 0.5 on the edge and about 0.16 one sigma
// beyond it. Kinds 0 to 4 and 6 have their own branches; others reach the star. The lower bound on
// sigma avoids division by zero.
const char* const glShapeFragmentText = "#version 330 core\n" TLV_OUTPUT_GLSL R"(
in vec2 frag_pos;
in vec4 frag_colA;
in vec4 frag_colB;
in vec4 frag_params;
in float frag_mode;
flat in float frag_kind;
// The offscreen target holds the frame bottom row first; grain cells count
// rows from the top as the other builds do.
uniform float uFrameHeight;
out vec4 out_color;

const float PI = 3.14159265;
const float TWO_PI = 6.28318530718;

vec2 rotateBy(vec2 q, float a) { return vec2(cos(a) * q.x - sin(a) * q.y, sin(a) * q.x + cos(a) * q.y); }
float modPositive(float x, float y) { return x - y * floor(x / y); }

float fallGauss(float dist, float sigma) {
    float z = dist / (sigma * 1.41421356237);
    float t = 1.0 / (1.0 + 0.3275911 * abs(z));
    float e = ((((1.061405429 * t - 1.453152027) * t + 1.421413741) * t - 0.284496736) * t + 0.254829592) * t *
              exp(-z * z);
    return z >= 0.0 ? 0.5 * e : 1.0 - 0.5 * e;
}

float sdArcEnd(vec2 q, float e, vec4 P) {
    vec2 dir = vec2(cos(e), sin(e));
    float s = clamp(dot(q, dir), P.z - P.w, P.z + P.w);
    return length(q - dir * s);
}

float sdShape(vec2 p, vec4 B, vec4 P) {
    int k = int(frag_kind + 0.5);
    vec2 q = p - P.xy;
    if (k == 0) return length(q) - P.z;
    if (k == 1) return max(length(q) - P.w, P.z - length(q));
    if (k == 2) {
        float a = modPositive(atan(q.y, q.x) - B.x + PI, TWO_PI) - PI;
        if (abs(a) <= B.y) return abs(length(q) - P.z) - P.w;
        return min(sdArcEnd(q, B.x - B.y, P), sdArcEnd(q, B.x + B.y, P));
    }
    if (k == 3) {
        vec2 a = P.xy, ba = P.zw - P.xy;
        float h = clamp(dot(p - a, ba) / dot(ba, ba), 0.0, 1.0);
        return length(p - a - ba * h) - B.x;
    }
    if (k == 4) {
        float cr = min(B.x, min(P.z, P.w));
        vec2 pr = rotateBy(q, -B.y);
        vec2 dd = abs(pr) - (vec2(P.z, P.w) - cr);
        return length(max(dd, 0.0)) + min(max(dd.x, dd.y), 0.0) - cr;
    }
    if (k == 6) {
        vec2 pr = rotateBy(q, -B.y);
        pr.x = abs(pr.x);
        float he = B.x, r1 = P.z, r2 = P.w;
        vec2 k1 = vec2(r2, he), k2 = vec2(r2 - r1, 2.0 * he);
        vec2 ca = vec2(pr.x - min(pr.x, pr.y < 0.0 ? r1 : r2), abs(pr.y) - he);
        vec2 cb = pr - k1 + k2 * clamp(dot(k1 - pr, k2) / dot(k2, k2), 0.0, 1.0);
        float s = (cb.x < 0.0 && ca.y < 0.0) ? -1.0 : 1.0;
        return s * sqrt(min(dot(ca, ca), dot(cb, cb)));
    }
    float n = max(B.x, 3.0);
    float seg = TWO_PI / (2.0 * n);
    float beta = modPositive(atan(q.y, q.x) - B.y, 2.0 * seg);
    if (beta > seg) beta = 2.0 * seg - beta;
    vec2 apex = vec2(P.z, 0.0);
    vec2 valley = P.w * vec2(cos(seg), sin(seg));
    vec2 f = length(q) * vec2(cos(beta), sin(beta));
    vec2 pa = f - apex, ba = valley - apex;
    float h = clamp(dot(pa, ba) / dot(ba, ba), 0.0, 1.0);
    float du = length(pa - ba * h);
    float side = (ba.x * pa.y - ba.y * pa.x) * (ba.x * (-apex.y) - ba.y * (-apex.x));
    return side > 0.0 ? -du : du;
}

void main() {
    float m = frag_mode;
    vec4 A = frag_colA, B = frag_colB, P = frag_params;
    vec2 p = frag_pos;
    vec4 c;
    if (m > 4.5) {
        float cell = max(P.y, 1.0);
        vec2 pixel = vec2(gl_FragCoord.x, uFrameHeight - gl_FragCoord.y);
        uint cx = uint(floor(pixel.x / cell));
        uint cy = uint(floor(pixel.y / cell));
        uint h = cx * 374761393u + cy * 668265263u + uint(P.x) * 2246822519u;
        h = (h ^ (h >> 13)) * 1274126177u;
        h = h ^ (h >> 16);
        float noise = float(h & 0xFFFFu) / 65535.0 - 0.5;
        c = vec4(vec3(noise > 0.0 ? 1.0 : 0.0), A.a * abs(noise) * 2.0);
    } else if (m < 0.5) {
        c = A;
    } else if (m < 1.5) {
        vec2 axis = P.zw - P.xy;
        float len2 = dot(axis, axis);
        float t = len2 > 0.0 ? clamp(dot(p - P.xy, axis) / len2, 0.0, 1.0) : 0.0;
        c = mix(A, B, t);
    } else if (m < 2.5) {
        float t = clamp((length(p - P.xy) - P.z) / max(P.w - P.z, 0.000001), 0.0, 1.0);
        c = mix(A, B, t);
    } else {
        float d = sdShape(p, B, P) - B.z;
        float sigma = max(B.w, 0.35);
        float alpha = m < 3.5 ? fallGauss(d, sigma) : (d <= 0.0 ? fallGauss(-d, sigma) : 0.0);
        c = vec4(A.rgb, A.a * alpha);
    }
    out_color = tlvOutput(c);
}
)";

// Inputs are position, texture coordinate and colour at locations 0 to 2, an order the vertex
// array must share. Colour and coordinates are interpolated, so a quad may carry a different tint
// at each corner.
const char* const glTexturedVertexText = R"(#version 330 core
layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec2 in_uv;
layout(location = 2) in vec4 in_color;
uniform mat4 projection;
out vec2 frag_uv;
out vec4 frag_color;
void main() {
    frag_uv = in_uv;
    frag_color = in_color;
    gl_Position = projection * vec4(in_pos, 0.0, 1.0);
}
)";

// The texel is multiplied by the vertex colour while alpha is still straight, and tlvOutput
// converts last. For red 1.0 at alpha 0.5, OUT_MODE 1 writes red 0.5, OUT_MODE 2 writes 1.0 and
// other values leave it straight. OUT_MODE must therefore match the blend factors in force, or
// alpha is applied twice or not at all.
const char* const glTexturedFragmentText = "#version 330 core\n" TLV_OUTPUT_GLSL R"(
in vec2 frag_uv;
in vec4 frag_color;
uniform sampler2D texture_sampler;
out vec4 out_color;
void main() { out_color = tlvOutput(texture(texture_sampler, frag_uv) * frag_color); }
)";

// Declares the same three inputs as the textured program, though in_color goes unused. The
// unprojected position is passed on as frag_screen, so the stripe pattern is laid out in position
// units and does not stretch with the mask.
const char* const glSelectionVertexText = R"(#version 330 core
layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec2 in_uv;
layout(location = 2) in vec4 in_color;
uniform mat4 projection;
out vec2 frag_uv;
out vec2 frag_screen;
void main() {
    frag_uv = in_uv;
    frag_screen = in_pos;
    gl_Position = projection * vec4(in_pos, 0.0, 1.0);
}
)";

// A fragment is kept only near a border between mask texels on opposite sides of 0.5; the rest are
// discarded. Distances are measured in output pixels: if a texel covers 8 pixels and uWidth *
// uPixelScale is 2, halfWidth is 1 and the outer eighth of the cell qualifies. Both neighbours
// draw their half, making the full width. The stripes follow x + y, and time moves them only while
// uStatic is 0. uSmoothing must be above 0, as smoothstep is undefined for equal edges. The mixed
// colour is written directly, without tlvOutput.
const char* const glSelectionFragmentText = R"(#version 330 core
in vec2 frag_uv;
in vec2 frag_screen;
uniform sampler2D mask_sampler;
uniform vec2 uMaskSize;
uniform float uTime;
uniform float uSpeed;
uniform float uFreq;
uniform float uWidth;
uniform float uPixelScale;
uniform float uSmoothing;
uniform int uStatic;
uniform vec4 uLight;
uniform vec4 uDark;
out vec4 out_color;
bool insideAt(vec2 uv) { return texture(mask_sampler, uv).r > 0.5; }
void main() {
    vec2 texel = 1.0 / uMaskSize;
    bool inside = insideAt(frag_uv);
    vec2 cell = fract(frag_uv * uMaskSize);
    float pxX = 1.0 / max(fwidth(frag_uv.x * uMaskSize.x), 1e-6);
    float pxY = 1.0 / max(fwidth(frag_uv.y * uMaskSize.y), 1e-6);
    float halfWidth = uWidth * uPixelScale * 0.5;
    bool edge = false;
    if (insideAt(frag_uv - vec2(texel.x, 0.0)) != inside && cell.x * pxX <= halfWidth) edge = true;
    else if (insideAt(frag_uv + vec2(texel.x, 0.0)) != inside && (1.0 - cell.x) * pxX <= halfWidth) edge = true;
    else if (insideAt(frag_uv - vec2(0.0, texel.y)) != inside && cell.y * pxY <= halfWidth) edge = true;
    else if (insideAt(frag_uv + vec2(0.0, texel.y)) != inside && (1.0 - cell.y) * pxY <= halfWidth) edge = true;
    if (!edge) discard;
    float phase = (frag_screen.x + frag_screen.y) * uFreq;
    if (uStatic == 0) phase += uTime * uSpeed;
    float t = smoothstep(-uSmoothing, uSmoothing, sin(phase));
    out_color = mix(uDark, uLight, t);
}
)";

// Returns a shader name the caller must delete, or 0 on failure, which GL never uses as a shader
// name. A context must be current.
uint32_t compileShader(uint32_t stage, const char* text) {
    GLuint shader = glCreateShader(stage);
    if (!shader) return 0;
    // Null lengths tell GL that the text ends at its zero byte.
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    // Starts as false, so a status query that writes nothing counts as a failed compile.
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        // Zero-filled so the log line has a valid string even if the driver writes nothing; longer
        // messages are cut to fit, terminator included.
        char info[GL_LOG_BYTES] = {0};
        glGetShaderInfoLog(shader, sizeof info, nullptr, info);
        LOGF(LOG_ERROR, "renderer: shader compile failure (%s): %s", stage == GL_VERTEX_SHADER ? "vertex" : "fragment",
             info);
        // The log must be fetched before this, since it belongs to the shader object.
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Compiles both stages and links them, returning a program the caller owns, or 0. Each failure
// path deletes what was made before it, so a caller that gets 0 has nothing to clean up.
uint32_t linkProgram(const char* vertexText, const char* fragmentText) {
    GLuint vertex = compileShader(GL_VERTEX_SHADER, vertexText);
    if (!vertex) return 0;
    GLuint fragment = compileShader(GL_FRAGMENT_SHADER, fragmentText);
    if (!fragment) {
        glDeleteShader(vertex);
        return 0;
    }
    GLuint program = glCreateProgram();
    // If no program could be made, its name is already 0 and control falls through to the shared
    // shader cleanup.
    if (program) {
        glAttachShader(program, vertex);
        glAttachShader(program, fragment);
        // Linking is where the two stages are matched: a fragment input such as frag_uv needs a
        // vertex output of the same name and type. A mismatch passes both compiles and shows up
        // only here.
        glLinkProgram(program);
        GLint ok = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (ok != GL_TRUE) {
            char info[GL_LOG_BYTES] = {0};
            glGetProgramInfoLog(program, sizeof info, nullptr, info);
            LOGF(LOG_ERROR, "renderer: program link failure: %s", info);
            glDeleteProgram(program);
            // Zeroed so that the return below reports failure instead of handing out a deleted
            // name.
            program = 0;
        }
    }
    // Both shaders can go once linking is done, whatever its result. While attached to a live
    // program they are only marked, and GL frees them when that program is deleted; the linked
    // program keeps working.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    return program;
}
