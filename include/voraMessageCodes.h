// The one list of control-message codes of the system and the bounds by which every
// program routes them. The payload of each code belongs to the program that handles it.
#ifndef VORA_MESSAGE_CODES_H
#define VORA_MESSAGE_CODES_H

// Routing bounds.
const int MGR_CODE_MAX = 9999;       // up to this: the manager's dispatcher
const int APP_REPORT_MAX = 10099;    // 10000..: an application's reports on its own window
const int RCV_REPORT_MAX = 19999;    // 10100..: reports on the window named first in the payload
const int TESK_CODE_MAX = 30099;     // up to this: handled by the receiving tesk alone
const int TESK_SHARED_MAX = 30199;   // 30100..: passed by a parallel master to its nodes, then handled
const int TESK_IGNORED_MAX = 30999;  // 30200..: dropped by a tesk
const int APP_EVENT_MIN = 31000;     // from this on: queued for the application itself
const int APP_EVENT_MAX = 31999;     // last code the bridge passes to an application's connection

// Registrations and notices to the manager.
const int REG_APP = 1;
const int REG_GRCV = 2;
const int TIME_BLOCK = 4;
const int REG_AUDIO_RCV = 5;
const int NOTIFY_APP_SHUTDOWN = 7;

// User-interface commands to the manager.
const int REG_UI = 1000;
const int EXEC_APP = 1001;
const int SHUTDOWN_APP = 1002;
const int MOVE_WINDOW = 1003;
const int RESIZE_WINDOW = 1004;
const int PERF_INFO_REQ = 1005;
const int STOP_PERF_INFO = 1006;
const int CHANGE_BG_COLOR = 1007;
const int CHANGE_DEPTH = 1008;
const int ADMIN_INFO_REQ = 1009;
const int BRING_TO_FRONT = 1010;
const int UPDATE_WIN_PROP = 1011;
const int APP_FRAME_RATE = 1012;
const int VORA_APP_SHARE = 1014;
const int VORA_FLIP_WINDOW = 1015;
const int VORA_CHECK_LATENCY = 1017;
const int ROTATE_WINDOW = 1018;
const int PUSH_TO_BACK = 1019;
const int SAVE_SCREENSHOT = 1020;
const int NRM_REPLY = 1050;
const int VORA_SHUTDOWN = 1100;

// Draw objects.
const int ADD_OBJECT = 1200;
const int MOVE_OBJECT = 1201;
const int REMOVE_OBJECT = 1202;
const int OBJECT_MESSAGE = 1203;
const int SHOW_OBJECT = 1204;

const int APP_STATUS_REQ = 2000;

// Reports to the manager.
const int APP_PERF_INFO = 10005;
const int RCV_STREAMS_CONNECTED = 10101;
const int RCV_FRAME_RATE = 10104;
const int RCV_BANDWIDTH = 10105;

// Manager to audio receivers.
const int AUDIO_RCV_INIT = 15000;
const int AUDIO_RCV_SHUTDOWN_APP = 15002;

// Manager to display nodes.
const int RCV_INIT = 20000;
const int RCV_UPDATE_DISPLAY = 20001;
const int RCV_CLEAR_DISPLAY = 20002;
const int RCV_SHUTDOWN = 20003;
const int RCV_CHANGE_BGCOLOR = 20004;
const int RCV_SHUTDOWN_APP = 20005;
const int RCV_CHANGE_DEPTH = 20006;
const int RCV_PERF_INFO_REQ = 20007;
const int RCV_STOP_PERF_INFO = 20008;
const int RCV_UPDATE_OBJECT_POSITION = 20009;
const int RCV_UPDATE_APP_BOUNDS = 20010;

// Application library and the nodes of a parallel application.
const int TESK_REG_SLAVE = 30002;
const int TESK_SHUTDOWN = 30003;
const int TESK_CONNECTION_DONE = 30005;
const int TESK_SLAVE_PERF_INFO = 30006;
const int TESK_CHECK_LATENCY = 30007;
const int TESK_STREAM_INFO = 30009;
const int TESK_CONNECT_TO_RCV = 30101;
const int VORA_INIT_MSG = 30102;
const int TESK_PERF_INFO_REQ = 30103;
const int TESK_STOP_PERF_INFO = 30104;
const int TESK_FRAME_RATE = 30105;
const int TESK_FLIP_WINDOW = 30106;
const int TESK_AUDIO_RCV_INFO = 30107;
const int TESK_RESEND_FRAME = 30108;
const int TESK_CONNECT_TO_RCV_PORT = 30109;

// Events queued for the application.
const int APP_SHARE_ORDER = 31011;
const int APP_SYNC_ORDER = 31012;
const int APP_WIDGET_EVENT = 31100;
const int APP_QUIT = 33000;

// Manager to user interfaces.
const int UI_APP_INFO = 40001;
const int UI_PERF_INFO = 40002;
const int UI_APP_SHUTDOWN = 40003;
const int UI_DISPLAY_INFO = 40004;
const int UI_Z_ORDER = 40005;
const int UI_DISPLAY_CONNECTIONS = 40007;
const int UI_ADMIN_INFO = 40008;
const int UI_ADD_OBJECT = 40018;
const int UI_REMOVE_OBJECT = 40019;
const int UI_OBJECT_MESSAGE = 40020;
const int UI_NRM_REQUEST = 40100;
const int UI_APP_STATUS = 41000;

// Bridge traffic.
const int BRIDGE_REG_SLAVE = 50000;
const int BRIDGE_INIT_SLAVE = 50001;
const int BRIDGE_SHUTDOWN = 50002;
const int BRIDGE_SLAVE_PERF_INFO = 50004;
const int BRIDGE_REG_APP = 50006;
const int BRIDGE_STREAMS_CONNECTED = 50007;
const int BRIDGE_INST_CREATED = 50010;
const int BRIDGE_CLEAR_APP_INST = 50011;

#endif
