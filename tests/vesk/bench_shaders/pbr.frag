#version 450
// Metallic-roughness shading with five material textures, an irradiance cube and four point lights.
layout(location = 0) in vec3 inWorldPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec4 inTangent;
layout(location = 3) in vec2 inUV;
layout(set = 0, binding = 0) uniform Camera {
    mat4 model;
    mat4 view;
    mat4 projection;
    vec4 cameraPosition;
} camera;
layout(set = 0, binding = 1) uniform Lights {
    vec4 position[4];
    vec4 colour[4];
    vec4 ambient;
    float exposure;
    float gamma;
} lights;
layout(set = 1, binding = 0) uniform sampler2D albedoMap;
layout(set = 1, binding = 1) uniform sampler2D normalMap;
layout(set = 1, binding = 2) uniform sampler2D metallicRoughnessMap;
layout(set = 1, binding = 3) uniform sampler2D occlusionMap;
layout(set = 1, binding = 4) uniform sampler2D emissiveMap;
layout(set = 1, binding = 5) uniform samplerCube irradianceMap;
layout(location = 0) out vec4 outColour;

const float PI = 3.14159265359;

float DistributionGGX(vec3 n, vec3 h, float roughness) {
    float a = roughness * roughness;
    float a2 = a * a;
    float nh = max(dot(n, h), 0.0);
    float denom = nh * nh * (a2 - 1.0) + 1.0;
    return a2 / (PI * denom * denom);
}

float GeometrySchlickGGX(float nv, float roughness) {
    float k = (roughness + 1.0) * (roughness + 1.0) / 8.0;
    return nv / (nv * (1.0 - k) + k);
}

float GeometrySmith(vec3 n, vec3 v, vec3 l, float roughness) {
    return GeometrySchlickGGX(max(dot(n, v), 0.0), roughness) * GeometrySchlickGGX(max(dot(n, l), 0.0), roughness);
}

vec3 FresnelSchlick(float cosTheta, vec3 f0) {
    return f0 + (1.0 - f0) * pow(clamp(1.0 - cosTheta, 0.0, 1.0), 5.0);
}

vec3 PerturbedNormal() {
    vec3 t = texture(normalMap, inUV).xyz * 2.0 - 1.0;
    vec3 n = normalize(inNormal);
    vec3 tangent = normalize(inTangent.xyz - n * dot(n, inTangent.xyz));
    vec3 bitangent = cross(n, tangent) * inTangent.w;
    return normalize(mat3(tangent, bitangent, n) * t);
}

void main() {
    vec4 albedo = texture(albedoMap, inUV);
    if (albedo.a < 0.1) discard;
    vec3 baseColour = pow(albedo.rgb, vec3(2.2));
    vec2 mr = texture(metallicRoughnessMap, inUV).bg;
    float metallic = mr.x;
    float roughness = clamp(mr.y, 0.04, 1.0);
    float occlusion = texture(occlusionMap, inUV).r;
    vec3 n = PerturbedNormal();
    vec3 v = normalize(camera.cameraPosition.xyz - inWorldPosition);
    vec3 f0 = mix(vec3(0.04), baseColour, metallic);

    vec3 lo = vec3(0.0);
    for (int i = 0; i < 4; ++i) {
        vec3 toLight = lights.position[i].xyz - inWorldPosition;
        vec3 l = normalize(toLight);
        vec3 h = normalize(v + l);
        float attenuation = 1.0 / dot(toLight, toLight);
        vec3 radiance = lights.colour[i].rgb * attenuation;
        float ndf = DistributionGGX(n, h, roughness);
        float g = GeometrySmith(n, v, l, roughness);
        vec3 f = FresnelSchlick(max(dot(h, v), 0.0), f0);
        vec3 specular = ndf * g * f / (4.0 * max(dot(n, v), 0.0) * max(dot(n, l), 0.0) + 0.0001);
        vec3 kd = (vec3(1.0) - f) * (1.0 - metallic);
        lo += (kd * baseColour / PI + specular) * radiance * max(dot(n, l), 0.0);
    }
    vec3 irradiance = texture(irradianceMap, n).rgb;
    vec3 ambient = irradiance * baseColour * lights.ambient.rgb * occlusion;
    vec3 colour = ambient + lo + texture(emissiveMap, inUV).rgb;
    colour = vec3(1.0) - exp(-colour * lights.exposure);
    colour = pow(colour, vec3(1.0 / lights.gamma));
    outColour = vec4(colour, albedo.a);
}
