// Images and samplers as HLSL declares them: arrays indexed by constants (a helper that takes
// the arrays makes the compiler load them whole and take the elements out), a struct holding a
// texture and a sampler, and an array of such structs, which the compiler flattens into
// variables of their own.
Texture1D g_tex[3] : register(t0);
SamplerState g_samp[3] : register(s3);
struct Pair {
    Texture2D t;
    SamplerState s;
};
Pair g_pair : register(t6);
Pair g_pairs[2] : register(t8);

float4 pick(Texture1D t[3], SamplerState s[3], float x)
{
    return t[2].Sample(s[2], x) + t[0].Sample(s[1], x);
}

float4 usePair(Pair p, float2 uv)
{
    return p.t.Sample(p.s, uv);
}

float4 main(float2 uv : TEXCOORD0, nointerpolation int count : TEXCOORD1) : SV_Target0
{
    Texture1D local[3] = g_tex;
    float4 sum = pick(g_tex, g_samp, uv.x) + local[1].Load(int2(3, 0));
    // Written in the loop only: undefined before its first iteration.
    float last;
    for (int i = 0; i < count; ++i)
        last = local[2].Load(int2(i, 0)).x;
    return sum + usePair(g_pair, uv) + usePair(g_pairs[1], uv) * last;
}
