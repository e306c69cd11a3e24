// The second-generation command set: class, command code, and the kind that
// gives the class its constructors and the payload its reply fills.
//   Query / Plain: () with every parameter 0    Setting: (int) into param0
//   VersionText, NameText, CodeBytes, ModeList, Progress: () with a payload
//   Picture, StartStream, StopStream: constructors of their own
#ifndef CLUSBCMDV2TABLE_H
#define CLUSBCMDV2TABLE_H

// Each entry is X(class, command code, kind), and ClUsbCmdV2.h expands it with KIRO_V2_CLASS,
// which pastes the kind onto KIRO_V2_CLASS_, so a kind must be one of the suffixes defined there
// and each class name may appear only once. The code becomes the packet's command field. For
// example, ClZoomTeleCmdV2 is a Plain kind, so its packet starts with flags 0x10, reserved 0, and
// the command written as bytes 19 43, then a count of 24 and 24 zero parameter bytes, 32 bytes in
// all. A Setting entry such as ClFreezeSetCmdV2(1) puts 1 into param0. A new entry of a payload
// kind also needs its own operator>> to fill the payload, as the header declares one for each such
// class.
#define KIRO_V2_COMMANDS(X) \
    X(ClSHVerCmdV2, 0x4310, VersionText) \
    X(ClLensVerCmdV2, 0x4311, VersionText) \
    X(ClFPGAVerCmdV2, 0x4312, VersionText) \
    X(ClModelNameCmdV2, 0x4313, NameText) \
    X(ClProductCodeCmdV2, 0x4314, CodeBytes) \
    X(ClCurrentModeCmdV2, 0x4315, ModeList) \
    X(ClResSwCmdV2, 0x4316, Query) \
    X(ClImgOutSwCmdV2, 0x4317, Query) \
    X(ClCapPushFlgSwCmdV2, 0x4318, Query) \
    X(ClZoomTeleCmdV2, 0x4319, Plain) \
    X(ClZoomWideCmdV2, 0x431A, Plain) \
    X(ClZoomStopCmdV2, 0x431B, Plain) \
    X(ClZoomVariantSetCmdV2, 0x431D, Setting) \
    X(ClZoomStatusCmdV2, 0x431E, Query) \
    X(ClFocusNearCmdV2, 0x431F, Plain) \
    X(ClFocusFarCmdV2, 0x4320, Plain) \
    X(ClAutoFocusCmdV2, 0x4321, Plain) \
    X(ClFocusStopCmdV2, 0x4322, Plain) \
    X(ClFocusVariantSetCmdV2, 0x4324, Setting) \
    X(ClFocusStatusCmdV2, 0x4325, Query) \
    X(ClAFModeSetCmdV2, 0x4326, Setting) \
    X(ClAFModeStatusCmdV2, 0x4327, Query) \
    X(ClIrisOpenCmdV2, 0x4328, Plain) \
    X(ClIrisCloseCmdV2, 0x4329, Plain) \
    X(ClIrisStopCmdV2, 0x432A, Plain) \
    X(ClIrisInitCmdV2, 0x432B, Plain) \
    X(ClIrisVariantSetCmdV2, 0x432C, Setting) \
    X(ClIrisStatusCmdV2, 0x432D, Query) \
    X(ClBRTModeSetCmdV2, 0x432E, Setting) \
    X(ClBRTModeStatusCmdV2, 0x432F, Query) \
    X(ClFreezeSetCmdV2, 0x4330, Setting) \
    X(ClFreezeStatusCmdV2, 0x4331, Query) \
    X(ClRotationSetCmdV2, 0x4339, Setting) \
    X(ClRotationStatusCmdV2, 0x433A, Query) \
    X(ClNegaPosiSetCmdV2, 0x433B, Setting) \
    X(ClNegaPosiStatusCmdV2, 0x433C, Query) \
    X(ClColorMonoSetCmdV2, 0x433D, Setting) \
    X(ClColorMonoStatusCmdV2, 0x433E, Query) \
    X(ClWhiteSetCmdV2, 0x433F, Setting) \
    X(ClWhiteStatusCmdV2, 0x4340, Query) \
    X(ClFlickerSetCmdV2, 0x4341, Setting) \
    X(ClFlickerStatusCmdV2, 0x4342, Query) \
    X(ClScopeSetCmdV2, 0x4343, Setting) \
    X(ClScopeStatusCmdV2, 0x4344, Query) \
    X(ClSpeakerSetCmdV2, 0x4345, Setting) \
    X(ClSpeakerStatusCmdV2, 0x4347, Query) \
    X(ClVideoSetCmdV2, 0x434B, Setting) \
    X(ClVideoStatusCmdV2, 0x434C, Query) \
    X(ClLanguageSetCmdV2, 0x434D, Setting) \
    X(ClLanguageStatusCmdV2, 0x434E, Query) \
    X(ClImageModeSetCmdV2, 0x434F, Setting) \
    X(ClImageModeStatusCmdV2, 0x4350, Query) \
    X(ClGuideSetCmdV2, 0x4351, Setting) \
    X(ClGuideStatusCmdV2, 0x4352, Query) \
    X(ClLoadSettingCmdV2, 0x4353, Plain) \
    X(ClSaveSettingCmdV2, 0x4354, Plain) \
    X(ClEdgeSetCmdV2, 0x435E, Setting) \
    X(ClEdgeStatusCmdV2, 0x435F, Query) \
    X(ClGammaSetCmdV2, 0x4360, Setting) \
    X(ClGammaStatusCmdV2, 0x4361, Query) \
    X(ClPictCmdV2, 0x4A08, Picture) \
    X(ClUpImgFileCmdV2, 0x4A09, Plain) \
    X(ClStartStreamCmdV2, 0x4A0A, StartStream) \
    X(ClStopStreamCmdV2, 0x4A0B, StopStream) \
    X(ClSysTimeCmdV2, 0x4C00, Plain) \
    X(ClModelNameSetCmdV2, 0x4C03, Plain) \
    X(ClProductCodeSetCmdV2, 0x4C04, Plain) \
    X(ClUpFwFileCmdV2, 0x4C05, Progress)

#endif
