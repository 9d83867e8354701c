#version 450
layout(local_size_x = 8, local_size_y = 4) in;
layout(set = 0, binding = 0) uniform Values { uvec4 v; } u;
shared uint s;
void main() { s = u.v.x + gl_LocalInvocationIndex; }
