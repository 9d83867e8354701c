#version 450
// Linear-blend skinning with four joints per vertex from a uniform array of joint matrices.
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inUV;
layout(location = 3) in uvec4 inJoints;
layout(location = 4) in vec4 inWeights;
layout(set = 0, binding = 0) uniform Skeleton { mat4 joints[64]; } skeleton;
layout(set = 0, binding = 1) uniform Camera {
    mat4 view;
    mat4 projection;
} camera;
layout(push_constant) uniform Push { mat4 model; } push;
layout(location = 0) out vec3 outNormal;
layout(location = 1) out vec2 outUV;
layout(location = 2) out vec3 outViewPosition;
void main() {
    mat4 skin = inWeights.x * skeleton.joints[inJoints.x] + inWeights.y * skeleton.joints[inJoints.y] +
                inWeights.z * skeleton.joints[inJoints.z] + inWeights.w * skeleton.joints[inJoints.w];
    mat4 modelView = camera.view * push.model * skin;
    vec4 viewPosition = modelView * vec4(inPosition, 1.0);
    outNormal = normalize(mat3(modelView) * inNormal);
    outUV = inUV;
    outViewPosition = viewPosition.xyz;
    gl_Position = camera.projection * viewPosition;
}
