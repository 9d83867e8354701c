#version 450
// A subpass reading two input attachments at the fragment's position, as a lighting pass reads
// its G-buffer or a blend reads what it blends onto: input attachment 0 first, then 1.
layout(input_attachment_index = 0, set = 0, binding = 1) uniform subpassInput first;
layout(input_attachment_index = 1, set = 0, binding = 2) uniform subpassInput second;
layout(location = 0) out vec4 outColour;
void main()
{
    outColour = subpassLoad(first) + subpassLoad(second);
}
