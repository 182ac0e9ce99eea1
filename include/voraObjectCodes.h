// Placement codes of widgets and draw objects, and the codes of object message lines,
// shared by the application library's widgets and the display node's draw objects.
#pragma once

enum objAlignment {
    ALIGN_CENTRE = 0,
    ALIGN_LEFT_IN = 1,
    ALIGN_RIGHT_IN = 2,
    ALIGN_TOP_IN = 3,
    ALIGN_BOTTOM_IN = 4,
    ALIGN_LEFT_OUT = 5,
    ALIGN_RIGHT_OUT = 6,
    ALIGN_ABOVE = 7,
    ALIGN_BELOW = 8
};

// Codes of one OBJECT_MESSAGE line: negative ones address the draw-object manager,
// 0 to 1000 the object's kind, 1001 to 1007 every object.
const int OBJ_INIT_APP_BOUNDS = -3;
const int OBJ_RESET_APP = -2;
const int OBJ_SIZER_OUTLINES = -1;
const int OBJ_KIND_CODE_MAX = 1000;
const int OBJ_SET_LABEL = 1001;
const int OBJ_MARKER_RECT = 1002;
const int OBJ_SET_SCALE = 1003;
const int OBJ_SLIDE_HIDDEN = 1004;
const int OBJ_SELECT = 1005;
const int OBJ_SET_SIZE = 1006;
const int OBJ_SET_POS = 1007;
