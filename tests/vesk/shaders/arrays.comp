#version 450
// Arrays of descriptors of each kind, 5 uniform blocks, 6 storage blocks, 7 samplers and 9
// storage images long (tests lengthen one by rewriting its length constant).
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer Out { vec4 o; } outs;
layout(set = 0, binding = 1) uniform Block { vec4 v; } blocks[5];
layout(set = 0, binding = 2) buffer Store { vec4 w; } stores[6];
layout(set = 0, binding = 3) uniform sampler2D samplers[7];
layout(set = 0, binding = 4, rgba8) uniform readonly image2D images[9];
void main() {
    outs.o = blocks[0].v + stores[1].w + texture(samplers[2], vec2(0.0)) + imageLoad(images[3], ivec2(0));
}
