#version 450
// One attribute of the kind the build compiles it for (a float, signed or unsigned vector), for
// the format walk's vertex buffers: the pipeline reads it in the attribute's format.
#if defined(SIGNED)
layout(location = 0) in ivec4 inValue;
#elif defined(UNSIGNED)
layout(location = 0) in uvec4 inValue;
#else
layout(location = 0) in vec4 inValue;
#endif
void main() {
    gl_Position = vec4(inValue);
}
