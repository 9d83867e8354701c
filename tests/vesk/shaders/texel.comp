#version 450
// A compute shader that fetches from a uniform texel buffer (under robust buffer access its
// coordinate is clamped to the texel count recording places) and reads a runtime array's length.
layout(local_size_x = 4) in;
layout(set = 0, binding = 0) buffer Data { uint count; vec4 values[]; } data;
layout(set = 0, binding = 1) uniform samplerBuffer texels;
void main() {
    data.values[gl_LocalInvocationIndex] = texelFetch(texels, int(gl_LocalInvocationIndex));
    data.count = uint(data.values.length());
}
