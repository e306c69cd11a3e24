// Every command class against the published lists: its code, its
// constructor's parameters and, for the second generation, its header.
#include "ClUsbCmd.h"
#include "ClUsbCmdV2.h"
#include "KiroUsbCtrlDefs.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {

// The result codes every caller and the shim's "code" member rely on.
static_assert(ERR_NOT_OPENED == -1 && ERR_NOT_INITIALIZED == -2 && ERR_ALREADY_OPENED == -3 &&
                  ERR_NO_IMAGE == -4 && ERR_NO_MEMORY == -5 && ERR_OPEN_FAILED == -6 &&
                  ERR_BAD_PARAMETER == -7 && ERR_NOT_AVAILABLE == -9 && ERR_FATAL == -10 &&
                  ERR_DECODE_FAILED == -11 && ERR_WRONG_RESULT == -13 && ERR_TRANSFER_FAILED == -14 &&
                  ERR_TRANSFER_TIMEOUT == -15 && ERR_UNSUPPORTED == -255,
              "result codes");
// Values repeat across these groups: KIND_STREAM_RAW and KIND_RECT_1 are both 1, and
// KIND_STREAM_RAW_V2, KIND_RECT_3 and EP_BULK_IN_2 are all 3.
static_assert(KIND_STREAM_JPEG == 0 && KIND_STREAM_RAW == 1 && KIND_STREAM_JPEG_V2 == 2 && KIND_STREAM_RAW_V2 == 3 &&
                  KIND_RECT_1 == 1 && KIND_RECT_3 == 3 && KIND_RECT_CURRENT == 4 && EP_BULK_OUT_1 == 0 &&
                  EP_BULK_IN_1 == 1 && EP_BULK_OUT_2 == 2 && EP_BULK_IN_2 == 3,
              "enumerations");

// One first-generation command row holds the class name for failure messages, the expected code, a
// factory and the first parameter the factory should leave.
struct V1Row {
    const char* name;
    unsigned code;
    std::function<ClUsbCmd()> make;  // built with the argument 5 where it takes one
    unsigned param0;
};

// #Class turns the class name into the row's name string. A command that takes an argument must
// report 5 as its first parameter.
#define V1_ARG(Class, Code) {#Class, Code, [] { return Class(5); }, 5}
// A command built without an argument must leave its first parameter at 0.
#define V1_BARE(Class, Code) {#Class, Code, [] { return Class(); }, 0}

// Pairs each first-generation class with its code, and the static_assert in the test below pins
// the row count.
const V1Row kV1[] = {
    V1_ARG(ClZoomCmd, 0xE0),         V1_BARE(ClAutoFocusCmd, 0xE1),     V1_ARG(ClIrisCmd, 0xE2),
    V1_ARG(ClFocusCmd, 0xEA),        V1_ARG(ClRotationCmd, 0xEB),       V1_ARG(ClPosiNegaCmd, 0xEC),
    V1_ARG(ClColorBWCmd, 0xED),      V1_ARG(ClSlowShutterCmd, 0xEE),    V1_ARG(ClImageModeCmd, 0xEF),
    V1_ARG(ClMicroscopeModeCmd, 0xF0), V1_ARG(ClPictCmd, 0x808E),       V1_BARE(ClModelNameCmd, 0x8B10),
    V1_ARG(ClModelVerCmd, 0x8B11),
};

// Every first-generation command must report its code, the expected first parameter, a length of
// 24 and zero in the other four parameters.
TEST(CommandCodes, FirstGeneration)
{
    static_assert(sizeof(kV1) / sizeof(kV1[0]) == 13, "thirteen first-generation commands");
    for (const V1Row& row : kV1) {
        const ClUsbCmd command = row.make();
        EXPECT_EQ(command.getCommand(), row.code) << row.name;
        EXPECT_EQ(command.getParam(0), row.param0) << row.name;
        // 24 is the byte count after the length field: a 2-byte code, two zero bytes and five
        // 4-byte parameters.
        EXPECT_EQ(command.getLength(), 24u) << row.name;
        for (int i = 1; i < 5; ++i)
            EXPECT_EQ(command.getParam(i), 0u) << row.name;
    }
    // ClPictCmd and ClModelVerCmd can also be built without an argument, and their first parameter
    // is then 0.
    EXPECT_EQ(ClPictCmd().getParam(0), 0u);
    EXPECT_EQ(ClModelVerCmd().getParam(0), 0u);
}

// The second-generation row has the same shape; these commands also carry flags, a reserved field
// and six parameters.
struct V2Row {
    const char* name;
    unsigned code;
    std::function<ClUsbCmdV2()> make;  // settings are built with 5
    unsigned param0;
};

// As in the first generation, a setting command is built with 5, and a bare one expects 0.
#define V2_SET(Class, Code) {#Class, Code, [] { return Class(5); }, 5}
#define V2_BARE(Class, Code) {#Class, Code, [] { return Class(); }, 0}

// Sixty-eight classes with codes in three ranges. Some codes in between, such as 0x431C and
// 0x4323, are not in the table.
const V2Row kV2[] = {
    V2_BARE(ClSHVerCmdV2, 0x4310),          V2_BARE(ClLensVerCmdV2, 0x4311),
    V2_BARE(ClFPGAVerCmdV2, 0x4312),        V2_BARE(ClModelNameCmdV2, 0x4313),
    V2_BARE(ClProductCodeCmdV2, 0x4314),    V2_BARE(ClCurrentModeCmdV2, 0x4315),
    V2_BARE(ClResSwCmdV2, 0x4316),          V2_BARE(ClImgOutSwCmdV2, 0x4317),
    V2_BARE(ClCapPushFlgSwCmdV2, 0x4318),   V2_BARE(ClZoomTeleCmdV2, 0x4319),
    V2_BARE(ClZoomWideCmdV2, 0x431A),       V2_BARE(ClZoomStopCmdV2, 0x431B),
    V2_SET(ClZoomVariantSetCmdV2, 0x431D),  V2_BARE(ClZoomStatusCmdV2, 0x431E),
    V2_BARE(ClFocusNearCmdV2, 0x431F),      V2_BARE(ClFocusFarCmdV2, 0x4320),
    V2_BARE(ClAutoFocusCmdV2, 0x4321),      V2_BARE(ClFocusStopCmdV2, 0x4322),
    V2_SET(ClFocusVariantSetCmdV2, 0x4324), V2_BARE(ClFocusStatusCmdV2, 0x4325),
    V2_SET(ClAFModeSetCmdV2, 0x4326),       V2_BARE(ClAFModeStatusCmdV2, 0x4327),
    V2_BARE(ClIrisOpenCmdV2, 0x4328),       V2_BARE(ClIrisCloseCmdV2, 0x4329),
    V2_BARE(ClIrisStopCmdV2, 0x432A),       V2_BARE(ClIrisInitCmdV2, 0x432B),
    V2_SET(ClIrisVariantSetCmdV2, 0x432C),  V2_BARE(ClIrisStatusCmdV2, 0x432D),
    V2_SET(ClBRTModeSetCmdV2, 0x432E),      V2_BARE(ClBRTModeStatusCmdV2, 0x432F),
    V2_SET(ClFreezeSetCmdV2, 0x4330),       V2_BARE(ClFreezeStatusCmdV2, 0x4331),
    V2_SET(ClRotationSetCmdV2, 0x4339),     V2_BARE(ClRotationStatusCmdV2, 0x433A),
    V2_SET(ClNegaPosiSetCmdV2, 0x433B),     V2_BARE(ClNegaPosiStatusCmdV2, 0x433C),
    V2_SET(ClColorMonoSetCmdV2, 0x433D),    V2_BARE(ClColorMonoStatusCmdV2, 0x433E),
    V2_SET(ClWhiteSetCmdV2, 0x433F),        V2_BARE(ClWhiteStatusCmdV2, 0x4340),
    V2_SET(ClFlickerSetCmdV2, 0x4341),      V2_BARE(ClFlickerStatusCmdV2, 0x4342),
    V2_SET(ClScopeSetCmdV2, 0x4343),        V2_BARE(ClScopeStatusCmdV2, 0x4344),
    V2_SET(ClSpeakerSetCmdV2, 0x4345),      V2_BARE(ClSpeakerStatusCmdV2, 0x4347),
    V2_SET(ClVideoSetCmdV2, 0x434B),        V2_BARE(ClVideoStatusCmdV2, 0x434C),
    V2_SET(ClLanguageSetCmdV2, 0x434D),     V2_BARE(ClLanguageStatusCmdV2, 0x434E),
    V2_SET(ClImageModeSetCmdV2, 0x434F),    V2_BARE(ClImageModeStatusCmdV2, 0x4350),
    V2_SET(ClGuideSetCmdV2, 0x4351),        V2_BARE(ClGuideStatusCmdV2, 0x4352),
    V2_BARE(ClLoadSettingCmdV2, 0x4353),    V2_BARE(ClSaveSettingCmdV2, 0x4354),
    V2_SET(ClEdgeSetCmdV2, 0x435E),         V2_BARE(ClEdgeStatusCmdV2, 0x435F),
    V2_SET(ClGammaSetCmdV2, 0x4360),        V2_BARE(ClGammaStatusCmdV2, 0x4361),
    V2_BARE(ClPictCmdV2, 0x4A08),           V2_BARE(ClUpImgFileCmdV2, 0x4A09),
    V2_BARE(ClStartStreamCmdV2, 0x4A0A),    V2_BARE(ClStopStreamCmdV2, 0x4A0B),
    V2_BARE(ClSysTimeCmdV2, 0x4C00),        V2_BARE(ClModelNameSetCmdV2, 0x4C03),
    V2_BARE(ClProductCodeSetCmdV2, 0x4C04), V2_BARE(ClUpFwFileCmdV2, 0x4C05),
};

// Checks each second-generation command's header and parameters, then that no code is shared.
TEST(CommandCodes, SecondGeneration)
{
    static_assert(sizeof(kV2) / sizeof(kV2[0]) == 68, "sixty-eight second-generation commands");
    std::set<unsigned> codes;
    for (const V2Row& row : kV2) {
        const ClUsbCmdV2 command = row.make();
        EXPECT_EQ(command.getCommand(), row.code) << row.name;
        // Every command must carry the command flag and a zero reserved field.
        EXPECT_EQ(command.getFlags(), ClUsbCmdV2::FlagCommand) << row.name;
        EXPECT_EQ(command.getReserved(), 0) << row.name;
        // The parameter block is 24 bytes, six 4-byte parameters, and the declared length and the
        // actual buffer size must both agree with it.
        EXPECT_EQ(command.getParamLength(), 24u) << row.name;
        EXPECT_EQ(command.getParam().size(), 24) << row.name;
        EXPECT_EQ(command.getParam0(), row.param0) << row.name;
        // Only the first parameter may be non-zero; the other five start at 0.
        for (unsigned value : {command.getParam1(), command.getParam2(), command.getParam3(),
                               command.getParam4(), command.getParam5()})
            EXPECT_EQ(value, 0u) << row.name;
        codes.insert(row.code);
    }
    // A set as large as the table shows that all 68 codes are distinct.
    EXPECT_EQ(codes.size(), 68u);
}

}
