#version 450
// Values the optimiser leaves undefined: written in a loop only (a phi's operand before the first
// iteration) and partially written vectors and arrays stored whole.
layout(local_size_x = 8) in;
struct Light {
    vec3 colour;
    float range;
};
layout(set = 0, binding = 0) buffer Scene {
    Light lights[4];
    float pair[2];
    vec4 weights[4];
    int count;
};
void main()
{
    float last;
    vec3 lit;
    for (int i = 0; i < count; ++i) {
        last = weights[i].x;
        lit = lights[i].colour;
    }
    vec4 partial;
    partial.xy = vec2(last, lit.y);
    weights[gl_GlobalInvocationID.x & 3u] = partial.xyxy;
    Light one;
    one.range = last;
    lights[gl_GlobalInvocationID.x & 3u] = one;
    float two[2];
    two[1] = lit.z;
    pair = two;
}
