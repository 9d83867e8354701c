#version 450
struct Light {
    vec3 position;
    float radius;
    mat2 rotation;
};
layout(push_constant) uniform Push {
    Light lights[3];
    int count;
} pc;
layout(location = 0) in vec4 pos;
layout(location = 0) out float shade;
float attenuate(in Light l, vec3 p, out float dist) {
    dist = length(l.position - p);
    return clamp(1.0 - dist / l.radius, 0.0, 1.0);
}
void main() {
    float sum = 0.0;
    int i = 0;
    while (i < pc.count) {
        float d;
        float a = attenuate(pc.lights[i], pos.xyz, d);
        if (d < 0.01) { ++i; continue; }
        sum += a * (pc.lights[i].rotation * vec2(1.0, 0.0)).x;
        ++i;
    }
    shade = sum;
    gl_Position = pos;
}
