// Identifiers of the dialog templates, controls, strings and icons.
#pragma once

// Templates.
constexpr unsigned IDD_ABOUTBOX = 100;
constexpr unsigned IDD_TARVEL_DIALOG = 129;
constexpr unsigned IDD_SERNUM = 130;

// Strings.
constexpr unsigned IDS_ABOUTBOX = 101;
constexpr unsigned IDP_SOCKETS_INIT_FAILED = 103;

// Icons.
constexpr unsigned IDR_MAINFRAME = 144;

// System-menu command of the About item.
constexpr unsigned IDM_ABOUTBOX = 0x0010;

// Controls of the main dialog.
constexpr int IDC_DEVICE = 1000;
constexpr int IDC_UPDATE_FIRMWARE = 1002;
constexpr int IDC_READ_EEPROM = 1003;
constexpr int IDC_COMPORT = 1005;
constexpr int IDC_UPDATE_BOOTROM = 1018;
constexpr int IDC_PROGRESS = 1019;
constexpr int IDC_PERCENT = 1037;
constexpr int IDC_STATUS = 1038;
constexpr int IDC_LOG = 1046;
constexpr int IDC_UPDATE_EEPROM = 1048;
constexpr int IDC_COMPORT_LABEL = 1049;
constexpr int IDC_DEVICE_LABEL = 1050;
constexpr int IDC_EXIT = 1051;
constexpr int IDC_ABOUT = 1052;
constexpr int IDC_EDIT_SERIALNUMBER = 1057;
constexpr int IDC_CALIBRATION = 1060;
constexpr int IDC_MEAS_PROTOCOL = 1061;
constexpr int IDC_UPDATE_LINUX = 1063;

// Controls of the serial-number dialog.
constexpr int IDC_SERIAL_EDIT = 1058;
constexpr int IDC_SERIAL_UPDATE = 1059;

// Controls of the About box.
constexpr int IDC_ABOUT_ICON = 1064;
constexpr int IDC_ABOUT_VERSION = 1065;
