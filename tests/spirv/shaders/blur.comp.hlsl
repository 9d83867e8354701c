// A compute blur as HLSL writes one: a texture read through a sampler array element, a storage
// image written, a row of texels shared by the group, and a group barrier.
Texture2D<float4> source : register(t0);
SamplerState samplers[2] : register(s1);
RWTexture2D<float4> target : register(u3);
groupshared float4 row[64];

[numthreads(64, 1, 1)]
void main(uint3 id : SV_DispatchThreadID, uint3 local : SV_GroupThreadID)
{
    row[local.x] = source.SampleLevel(samplers[1], float2(id.xy) / 64.0, 0.0);
    GroupMemoryBarrierWithGroupSync();
    float4 sum = 0;
    for (int k = -2; k <= 2; ++k)
        sum += row[clamp(int(local.x) + k, 0, 63)];
    target[id.xy] = sum / 5.0;
}
