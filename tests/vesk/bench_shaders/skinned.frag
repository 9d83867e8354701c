#version 450
// One texture lit by one directional light.
layout(location = 0) in vec3 inNormal;
layout(location = 1) in vec2 inUV;
layout(location = 2) in vec3 inViewPosition;
layout(set = 0, binding = 2) uniform sampler2D colourMap;
layout(location = 0) out vec4 outColour;
void main() {
    vec3 n = normalize(inNormal);
    vec3 l = normalize(vec3(0.5, 1.0, 0.3));
    vec3 v = normalize(-inViewPosition);
    vec3 r = reflect(-l, n);
    vec4 colour = texture(colourMap, inUV);
    float diffuse = max(dot(n, l), 0.15);
    float specular = pow(max(dot(r, v), 0.0), 32.0) * 0.25;
    outColour = vec4(colour.rgb * diffuse + specular, colour.a);
}
