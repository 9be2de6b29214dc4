#version 450
layout(push_constant) uniform MeshPush {
    mat4 a;
    mat4 b;
} mp;
layout(location = 0) in vec3 inPos;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec3 inColor;
layout(location = 0) out vec3 vNormal;
layout(location = 1) out vec3 vColor;
// a is the view-projection, b the model transform.
void main() {
    vec4 world = mp.b * vec4(inPos, 1.0);
    vNormal = mat3(mp.b) * inNormal;
    vColor = inColor;
    gl_Position = mp.a * world;
}
