// StProductInfo_t: the product-information block of the timer log module.
// Board name, firmware and baseband versions and antenna status, filled at
// start from the board description and later from the baseband's version
// message; every log of the module is formatted from it.
#ifndef ZOL_MODULES_RECORDS_TIMER_PRODUCTINFO_H
#define ZOL_MODULES_RECORDS_TIMER_PRODUCTINFO_H

#include <cstddef>
#include <cstdint>

#include "modules/records/settings/ConfigLogSources.h"

#define ZOL_PRODUCT_INFO_SIZE 3716
// Room of the timer module's mode text, which the MODE log prints.
#define ZOL_MODE_TEXT_SIZE 2048

// Which binary header the handlers copy (word at 4 of the block).
enum EProductHeader_t {
    ProductHeader_Epoch = 0,    // the current epoch header
    ProductHeader_Template = 1, // the environment's header template (immediate ONCE answers)
};

#pragma pack(push, 1)
// The firmware-information entry (StFwComponent_t, 364 bytes) is the one the
// FWINFO log reads.

struct StProductInfo_t {
    // The block stays 32-bit wide on every host: these two words say which
    // registry and header the handlers use instead of holding pointers.
    uint32_t uiRegistrySet; // 1 once the module set it before an output
    uint32_t uiHeader;      // EProductHeader_t
    uint32_t uiHwType;
    char     szBoardName[33];
    char     szFwVersion[33];
    char     szReserved[129]; // always empty
    char     szComponent[66];
    char     szBoardText1[33];
    char     szBasebandName[33];
    char     szBoardText2[33];
    char     szBasebandVersion[33];
    char     szDate[43];
    uint32_t uiComponentCount;
    StFwComponent_t stComponent;
    uint8_t  aucZero[2884];
    uint32_t uiAntStatus;
    uint32_t uiAnt2Status;
    uint32_t uiSpare;
    uint32_t uiSpare2;
};
#pragma pack(pop)

static_assert(sizeof(StFwComponent_t) == 364, "firmware-information entry is 364 bytes");
static_assert(sizeof(StProductInfo_t) == ZOL_PRODUCT_INFO_SIZE, "product-information block is 3716 bytes");
static_assert(offsetof(StProductInfo_t, uiHwType) == 8, "hardware type at 8");
static_assert(offsetof(StProductInfo_t, szBoardName) == 12, "board name at 12");
static_assert(offsetof(StProductInfo_t, szFwVersion) == 45, "firmware version at 45");
static_assert(offsetof(StProductInfo_t, szReserved) == 78, "reserved text at 78");
static_assert(offsetof(StProductInfo_t, szComponent) == 207, "component name at 207");
static_assert(offsetof(StProductInfo_t, szBoardText1) == 273, "board text 1 at 273");
static_assert(offsetof(StProductInfo_t, szBasebandName) == 306, "baseband name at 306");
static_assert(offsetof(StProductInfo_t, szBoardText2) == 339, "board text 2 at 339");
static_assert(offsetof(StProductInfo_t, szBasebandVersion) == 372, "baseband version at 372");
static_assert(offsetof(StProductInfo_t, szDate) == 405, "date at 405");
static_assert(offsetof(StProductInfo_t, uiComponentCount) == 448, "component count at 448");
static_assert(offsetof(StProductInfo_t, stComponent) == 452, "component entry at 452");
static_assert(offsetof(StProductInfo_t, uiAntStatus) == 3700, "antenna status at 3700");

#endif // ZOL_MODULES_RECORDS_TIMER_PRODUCTINFO_H
