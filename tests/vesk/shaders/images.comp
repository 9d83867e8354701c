#version 450
// A compute shader that queries sizes, loads, stores and fetches through every kind of image
// descriptor a compute stage has: a storage image, a storage texel buffer, a sampled image with a
// sampler of its own, a combined image sampler and a uniform texel buffer.
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer Out { ivec4 sizes; vec4 texels; } outs;
layout(set = 0, binding = 1, rgba8) uniform image2D storageImage;
layout(set = 0, binding = 2, rgba32f) uniform imageBuffer storageTexels;
layout(set = 0, binding = 3) uniform texture2D sampledImage;
layout(set = 0, binding = 4) uniform sampler plainSampler;
layout(set = 0, binding = 5) uniform sampler2D combined;
layout(set = 0, binding = 6) uniform samplerBuffer uniformTexels;
void main() {
    outs.sizes = ivec4(imageSize(storageImage), imageSize(storageTexels), textureSize(uniformTexels));
    vec4 a = imageLoad(storageImage, ivec2(1, 2));
    imageStore(storageImage, ivec2(0), a);
    vec4 b = imageLoad(storageTexels, 3);
    imageStore(storageTexels, 4, b);
    outs.texels = a + b + texelFetch(sampler2D(sampledImage, plainSampler), ivec2(0), 0) +
                  texelFetch(combined, ivec2(1), 0) + texelFetch(uniformTexels, 5) +
                  vec4(textureSize(combined, 0), 0.0, 0.0);
}
