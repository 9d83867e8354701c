#version 450
// A compute shader at the device's limits: shared memory as large as a specialisation constant
// makes it (the device's whole shared memory by default), and a uniform and a storage block each
// with a member far from the first (tests move it by rewriting its Offset). Of the uniform block
// only the far member is read: one read that far from another would be one the back end keeps
// in memory.
layout(local_size_x = 1) in;
layout(constant_id = 0) const uint kSharedFloats = 4096;
shared float shared_[kSharedFloats];
layout(std140, set = 0, binding = 0) uniform Uniform {
    float first;
    layout(offset = 1048576) float far;
} ubo;
layout(std430, set = 0, binding = 1) buffer Storage {
    float first;
    layout(offset = 2097152) float far;
} ssbo;
void main() {
    shared_[kSharedFloats - 1] = ubo.far;
    barrier();
    ssbo.far = shared_[0] + ssbo.first;
}
