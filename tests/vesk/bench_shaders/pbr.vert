#version 450
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec4 inTangent;
layout(location = 3) in vec2 inUV;
layout(set = 0, binding = 0) uniform Camera {
    mat4 model;
    mat4 view;
    mat4 projection;
    vec4 cameraPosition;
} camera;
layout(location = 0) out vec3 outWorldPosition;
layout(location = 1) out vec3 outNormal;
layout(location = 2) out vec4 outTangent;
layout(location = 3) out vec2 outUV;
void main() {
    vec4 world = camera.model * vec4(inPosition, 1.0);
    mat3 normalMatrix = mat3(camera.model);
    outWorldPosition = world.xyz;
    outNormal = normalize(normalMatrix * inNormal);
    outTangent = vec4(normalize(normalMatrix * inTangent.xyz), inTangent.w);
    outUV = inUV;
    gl_Position = camera.projection * camera.view * world;
}
