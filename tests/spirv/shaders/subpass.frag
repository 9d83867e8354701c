#version 450
layout(input_attachment_index = 0, set = 0, binding = 0) uniform subpassInput previous;
layout(set = 0, binding = 1) uniform samplerCube env;
layout(set = 0, binding = 2) uniform sampler2DShadow shadowMap;
layout(location = 0) in vec3 dir;
layout(location = 0) out vec4 colour;
void main() {
    float lit = texture(shadowMap, vec3(dir.xy, 0.5));
    colour = subpassLoad(previous) * lit + textureLod(env, dir, 1.0);
}
