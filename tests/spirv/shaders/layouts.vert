#version 450
// Uniform and push-constant layouts: std140 members with padding, column- and row-major
// matrices with strides, arrays of structs, bools in uniform memory; interface outputs of every
// interpolation kind.
struct Light {
    vec3 position;
    float radius;
    bool enabled;
    vec2 cone[2];
};
layout(set = 0, binding = 0, std140) uniform Scene {
    float exposure;
    vec3 ambient;
    mat4 model;
    float weights[2];
    layout(row_major) mat3x2 skew;
    mat2x3 tall;
    bvec3 flags;
    Light lights[3];
    layout(row_major) mat4 rowModel;
} scene;
layout(push_constant, std430) uniform Push {
    vec4 offset;
    int lightIndex;
    layout(row_major) mat2 spin;
} pc;
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec2 inUv;
layout(location = 0) out vec4 outColour;
layout(location = 1) flat out int outIndex;
layout(location = 2) noperspective out vec2 outUv;
layout(location = 3) out float outFade;
layout(location = 4) in vec2 inPair[2];
layout(location = 4) out Extra {
    vec3 tangent;
    float weights[2];
} extra;
void main() {
    Light light = scene.lights[pc.lightIndex];
    vec3 p = inPosition * scene.exposure + scene.ambient;
    if (light.enabled && scene.flags.y)
        p += light.position * light.radius;
    vec4 column = scene.model[2];
    float corner = scene.model[3][1] + scene.rowModel[1][3];
    vec2 skewed = scene.skew[1] + vec2(scene.skew[2][0], scene.tall[0][2]);
    mat3x2 copy = scene.skew;
    mat2 spin = pc.spin;
    outColour = vec4(p, corner) + column + pc.offset;
    outUv = skewed * spin[1].x + copy[0] + light.cone[1] * scene.weights[1];
    outIndex = pc.lightIndex * 2 + (scene.flags.z ? 1 : 0);
    outFade = scene.tall[1].y;
    gl_Position = vec4(p, 1.0) + scene.rowModel[2];
    extra.tangent = scene.lights[1].position + vec3(inPair[1], 0.0);
    extra.weights[0] = inPair[0].x;
    extra.weights[1] = scene.lights[2].cone[pc.lightIndex & 1].y;
    gl_PointSize = 2.0;
}
