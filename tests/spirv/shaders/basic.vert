#version 450
layout(set = 0, binding = 0) uniform Transforms {
    mat4 model;
    mat4 viewProj;
    mat3 normalMatrix;
    vec4 tint[4];
} ubo;
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inUv;
layout(location = 0) out vec3 outNormal;
layout(location = 1) out vec2 outUv;
layout(location = 2) flat out int outIndex;
void main() {
    vec4 world = ubo.model * vec4(inPosition, 1.0);
    gl_Position = ubo.viewProj * world;
    outNormal = ubo.normalMatrix * inNormal;
    outUv = inUv;
    outIndex = gl_VertexIndex % 4;
}
