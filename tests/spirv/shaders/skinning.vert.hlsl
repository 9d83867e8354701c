// A skinned vertex shader as HLSL writes one: a constant buffer with an array of joint matrices,
// a loop over the joint weights, a struct returned from main.
cbuffer Joints : register(b0)
{
    float4x4 joints[16];
    float4x4 viewProjection;
    uint jointCount;
};

struct VertexOut {
    float4 position : SV_Position;
    float3 normal : NORMAL;
    float2 uv : TEXCOORD0;
};

VertexOut main(float3 position : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0,
               uint4 jointIndex : BLENDINDICES, float4 weight : BLENDWEIGHT)
{
    float4x4 skin = (float4x4)0;
    for (uint i = 0; i < 4 && i < jointCount; ++i)
        skin += joints[jointIndex[i]] * weight[i];
    VertexOut o;
    o.position = mul(viewProjection, mul(skin, float4(position, 1.0)));
    o.normal = normalize(mul((float3x3)skin, normal));
    o.uv = uv;
    return o;
}
