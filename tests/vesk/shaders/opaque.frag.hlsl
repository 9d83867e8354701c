// Textures and samplers as HLSL declares them: arrays indexed by constants and an array of
// structs holding a texture and a sampler (which the compiler flattens into variables of their
// own). With WHOLE defined they are read through helper functions that take the arrays and a
// struct, so that the compiler loads each array whole and takes the elements out; otherwise the
// same reads are written in main.
Texture2D g_tex[3] : register(t1);
SamplerState g_samp[3] : register(s4);
struct Pair {
    Texture2D t;
    SamplerState s;
};
Pair g_pairs[2] : register(t7);

#ifdef WHOLE
float4 pick(Texture2D t[3], SamplerState s[3], float2 uv)
{
    return t[2].Sample(s[1], uv) + t[0].Load(int3(1, 2, 0));
}

float4 usePair(Pair p, float2 uv)
{
    return p.t.Sample(p.s, uv);
}
#endif

float4 main(float4 colour : COLOR0) : SV_Target0
{
#ifdef WHOLE
    return pick(g_tex, g_samp, colour.xy) + usePair(g_pairs[1], colour.zw);
#else
    return g_tex[2].Sample(g_samp[1], colour.xy) + g_tex[0].Load(int3(1, 2, 0)) +
           g_pairs[1].t.Sample(g_pairs[1].s, colour.zw);
#endif
}
