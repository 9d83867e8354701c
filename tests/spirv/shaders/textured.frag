#version 450
layout(set = 0, binding = 1) uniform sampler2D albedo;
layout(set = 0, binding = 2) uniform sampler2DArray layers;
layout(set = 1, binding = 0) uniform texture2D separateTex;
layout(set = 1, binding = 1) uniform sampler separateSampler;
layout(location = 0) in vec2 uv;
layout(location = 1) flat in int layer;
layout(location = 0) out vec4 colour;
void main() {
    vec4 c = texture(albedo, uv);
    for (int i = 0; i < 4; ++i) {
        if (c.a < 0.5)
            break;
        c += texture(layers, vec3(uv, float(layer + i))) * 0.25;
    }
    c *= texture(sampler2D(separateTex, separateSampler), uv);
    if (c.r > 2.0)
        discard;
    colour = c + vec4(dFdy(uv.x), fwidth(uv.y), 0.0, 0.0);
}
