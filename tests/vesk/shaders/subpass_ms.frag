#version 450
// The lighting pass of a multisampled deferred renderer: it reads one sample of the G-buffer, an
// input attachment of several samples, at the fragment's position: sample 2, or the sample the
// invocation shades when SAMPLE_ID is defined (which runs the pass per sample).
layout(input_attachment_index = 0, set = 0, binding = 1) uniform subpassInputMS gbuffer;
layout(location = 0) out vec4 outColour;
void main()
{
#ifdef SAMPLE_ID
    outColour = subpassLoad(gbuffer, gl_SampleID);
#else
    outColour = subpassLoad(gbuffer, 2);
#endif
}
