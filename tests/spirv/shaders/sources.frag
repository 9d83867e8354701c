#version 450
// Combined image-samplers built at run time from separate images and samplers.
layout(set = 0, binding = 0) uniform texture2D tex[3];
layout(set = 0, binding = 1) uniform sampler smp;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
void main()
{
    colour = texture(sampler2D(tex[2], smp), uv) + texture(sampler2D(tex[2], smp), uv * 2.0);
    colour.x += float(textureSize(sampler2D(tex[0], smp), 0).x);
}
