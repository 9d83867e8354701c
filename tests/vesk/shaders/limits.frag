#version 450
// A fragment shader at the device's interface limits: a varying at each of its 32 input locations,
// every builtin input, a colour output at each of the 8 output locations and the depth (tests
// move the last varying or colour output one location on).
layout(location = 0) in vec4 inVary0; layout(location = 1) in vec4 inVary1;
layout(location = 2) in vec4 inVary2; layout(location = 3) in vec4 inVary3;
layout(location = 4) in vec4 inVary4; layout(location = 5) in vec4 inVary5;
layout(location = 6) in vec4 inVary6; layout(location = 7) in vec4 inVary7;
layout(location = 8) in vec4 inVary8; layout(location = 9) in vec4 inVary9;
layout(location = 10) in vec4 inVary10; layout(location = 11) in vec4 inVary11;
layout(location = 12) in vec4 inVary12; layout(location = 13) in vec4 inVary13;
layout(location = 14) in vec4 inVary14; layout(location = 15) in vec4 inVary15;
layout(location = 16) in vec4 inVary16; layout(location = 17) in vec4 inVary17;
layout(location = 18) in vec4 inVary18; layout(location = 19) in vec4 inVary19;
layout(location = 20) in vec4 inVary20; layout(location = 21) in vec4 inVary21;
layout(location = 22) in vec4 inVary22; layout(location = 23) in vec4 inVary23;
layout(location = 24) in vec4 inVary24; layout(location = 25) in vec4 inVary25;
layout(location = 26) in vec4 inVary26; layout(location = 27) in vec4 inVary27;
layout(location = 28) in vec4 inVary28; layout(location = 29) in vec4 inVary29;
layout(location = 30) in vec4 inVary30; layout(location = 31) in vec4 inVary31;
layout(location = 0) out vec4 outColour0; layout(location = 1) out vec4 outColour1;
layout(location = 2) out vec4 outColour2; layout(location = 3) out vec4 outColour3;
layout(location = 4) out vec4 outColour4; layout(location = 5) out vec4 outColour5;
layout(location = 6) out vec4 outColour6; layout(location = 7) out vec4 outColour7;
void main() {
    vec4 sum = gl_FragCoord + vec4(gl_PointCoord, float(gl_FrontFacing), float(gl_SampleID)) +
               vec4(gl_SamplePosition, float(gl_SampleMaskIn[0]), float(gl_HelperInvocation));
    sum += inVary0 + inVary1 + inVary2 + inVary3;
    sum += inVary4 + inVary5 + inVary6 + inVary7;
    sum += inVary8 + inVary9 + inVary10 + inVary11;
    sum += inVary12 + inVary13 + inVary14 + inVary15;
    sum += inVary16 + inVary17 + inVary18 + inVary19;
    sum += inVary20 + inVary21 + inVary22 + inVary23;
    sum += inVary24 + inVary25 + inVary26 + inVary27;
    sum += inVary28 + inVary29 + inVary30 + inVary31;
    outColour0 = sum * 1.0; outColour1 = sum * 2.0; outColour2 = sum * 3.0; outColour3 = sum * 4.0;
    outColour4 = sum * 5.0; outColour5 = sum * 6.0; outColour6 = sum * 7.0; outColour7 = sum * 8.0;
    gl_FragDepth = sum.x;
}
