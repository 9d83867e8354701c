#version 450
// A vertex shader at the device's interface limits: an attribute at each of its 16 locations, the
// vertex and instance index, and a varying at each of the 32 locations a fragment shader reads
// (tests move the last attribute or varying one location on).
layout(location = 0) in vec4 inAttr0; layout(location = 1) in vec4 inAttr1;
layout(location = 2) in vec4 inAttr2; layout(location = 3) in vec4 inAttr3;
layout(location = 4) in vec4 inAttr4; layout(location = 5) in vec4 inAttr5;
layout(location = 6) in vec4 inAttr6; layout(location = 7) in vec4 inAttr7;
layout(location = 8) in vec4 inAttr8; layout(location = 9) in vec4 inAttr9;
layout(location = 10) in vec4 inAttr10; layout(location = 11) in vec4 inAttr11;
layout(location = 12) in vec4 inAttr12; layout(location = 13) in vec4 inAttr13;
layout(location = 14) in vec4 inAttr14; layout(location = 15) in vec4 inAttr15;
layout(location = 0) out vec4 outVary0; layout(location = 1) out vec4 outVary1;
layout(location = 2) out vec4 outVary2; layout(location = 3) out vec4 outVary3;
layout(location = 4) out vec4 outVary4; layout(location = 5) out vec4 outVary5;
layout(location = 6) out vec4 outVary6; layout(location = 7) out vec4 outVary7;
layout(location = 8) out vec4 outVary8; layout(location = 9) out vec4 outVary9;
layout(location = 10) out vec4 outVary10; layout(location = 11) out vec4 outVary11;
layout(location = 12) out vec4 outVary12; layout(location = 13) out vec4 outVary13;
layout(location = 14) out vec4 outVary14; layout(location = 15) out vec4 outVary15;
layout(location = 16) out vec4 outVary16; layout(location = 17) out vec4 outVary17;
layout(location = 18) out vec4 outVary18; layout(location = 19) out vec4 outVary19;
layout(location = 20) out vec4 outVary20; layout(location = 21) out vec4 outVary21;
layout(location = 22) out vec4 outVary22; layout(location = 23) out vec4 outVary23;
layout(location = 24) out vec4 outVary24; layout(location = 25) out vec4 outVary25;
layout(location = 26) out vec4 outVary26; layout(location = 27) out vec4 outVary27;
layout(location = 28) out vec4 outVary28; layout(location = 29) out vec4 outVary29;
layout(location = 30) out vec4 outVary30; layout(location = 31) out vec4 outVary31;
void main() {
    vec4 sum = vec4(float(gl_VertexIndex), float(gl_InstanceIndex), 0.0, 0.0);
    sum += inAttr0 + inAttr1 + inAttr2 + inAttr3;
    sum += inAttr4 + inAttr5 + inAttr6 + inAttr7;
    sum += inAttr8 + inAttr9 + inAttr10 + inAttr11;
    sum += inAttr12 + inAttr13 + inAttr14 + inAttr15;
    outVary0 = sum * 1.0; outVary1 = sum * 2.0; outVary2 = sum * 3.0; outVary3 = sum * 4.0;
    outVary4 = sum * 5.0; outVary5 = sum * 6.0; outVary6 = sum * 7.0; outVary7 = sum * 8.0;
    outVary8 = sum * 9.0; outVary9 = sum * 10.0; outVary10 = sum * 11.0; outVary11 = sum * 12.0;
    outVary12 = sum * 13.0; outVary13 = sum * 14.0; outVary14 = sum * 15.0; outVary15 = sum * 16.0;
    outVary16 = sum * 17.0; outVary17 = sum * 18.0; outVary18 = sum * 19.0; outVary19 = sum * 20.0;
    outVary20 = sum * 21.0; outVary21 = sum * 22.0; outVary22 = sum * 23.0; outVary23 = sum * 24.0;
    outVary24 = sum * 25.0; outVary25 = sum * 26.0; outVary26 = sum * 27.0; outVary27 = sum * 28.0;
    outVary28 = sum * 29.0; outVary29 = sum * 30.0; outVary30 = sum * 31.0; outVary31 = sum * 32.0;
    gl_Position = sum;
    gl_PointSize = 1.0;
}
