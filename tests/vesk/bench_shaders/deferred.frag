#version 450
// Lights a multisampled G-buffer: position, normal and albedo each resolved by a helper that
// reads every sample of its texel.
layout(location = 0) in vec2 inUV;
layout(set = 0, binding = 0) uniform sampler2DMS positionBuffer;
layout(set = 0, binding = 1) uniform sampler2DMS normalBuffer;
layout(set = 0, binding = 2) uniform sampler2DMS albedoBuffer;
struct Light {
    vec4 position;
    vec3 colour;
    float radius;
};
layout(set = 0, binding = 3) uniform Lights {
    Light light[8];
    vec4 viewPosition;
} ubo;
layout(location = 0) out vec4 outColour;

vec4 resolve(sampler2DMS tex, ivec2 uv) {
    int samples = textureSamples(tex);
    vec4 sum = vec4(0.0);
    for (int i = 0; i < samples; ++i) {
        sum += texelFetch(tex, uv, i);
    }
    return sum / float(samples);
}

void main() {
    ivec2 uv = ivec2(inUV * vec2(textureSize(positionBuffer)));
    vec3 position = resolve(positionBuffer, uv).rgb;
    vec3 normal = normalize(resolve(normalBuffer, uv).rgb);
    vec4 albedo = resolve(albedoBuffer, uv);
    vec3 colour = albedo.rgb * 0.1;
    for (int i = 0; i < 8; ++i) {
        vec3 toLight = ubo.light[i].position.xyz - position;
        float dist = length(toLight);
        vec3 l = toLight / dist;
        vec3 v = normalize(ubo.viewPosition.xyz - position);
        float attenuation = ubo.light[i].radius / (dist * dist + 1.0);
        float diffuse = max(dot(normal, l), 0.0);
        vec3 h = normalize(l + v);
        float specular = pow(max(dot(normal, h), 0.0), 16.0) * albedo.a;
        colour += ubo.light[i].colour * (diffuse * albedo.rgb + specular) * attenuation;
    }
    outColour = vec4(colour, 1.0);
}
