#version 450
// Moves particles towards an attractor, ages them and respawns the dead ones.
layout(local_size_x = 256) in;
struct Particle {
    vec4 position;
    vec4 velocity;
    vec4 colour;
    float life;
    float size;
    vec2 pad;
};
layout(std430, set = 0, binding = 0) buffer Particles { Particle particles[]; };
layout(set = 0, binding = 1) uniform Parameters {
    vec4 attractor;
    vec4 gravity;
    float deltaTime;
    float damping;
    float lifetime;
    uint count;
} params;

float Hash(uint n) {
    n = (n << 13u) ^ n;
    n = n * (n * n * 15731u + 789221u) + 1376312589u;
    return float(n & 0x7fffffffu) / float(0x7fffffff);
}

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= params.count) return;
    Particle p = particles[i];
    p.life -= params.deltaTime;
    if (p.life <= 0.0) {
        p.position = vec4(Hash(i) - 0.5, Hash(i + 1u), Hash(i + 2u) - 0.5, 1.0);
        p.velocity = vec4(0.0);
        p.life = params.lifetime * (0.5 + 0.5 * Hash(i + 3u));
    }
    vec3 toAttractor = params.attractor.xyz - p.position.xyz;
    float dist = max(length(toAttractor), 0.01);
    vec3 acceleration = params.gravity.xyz + toAttractor / (dist * dist * dist) * params.attractor.w;
    p.velocity.xyz = (p.velocity.xyz + acceleration * params.deltaTime) * params.damping;
    p.position.xyz += p.velocity.xyz * params.deltaTime;
    float age = clamp(p.life / params.lifetime, 0.0, 1.0);
    p.colour = mix(vec4(1.0, 0.2, 0.0, 0.0), vec4(1.0, 0.9, 0.5, 1.0), age);
    p.size = mix(0.5, 2.0, age);
    particles[i] = p;
}
