/*
 * Turns command numbers into names for people to read, by a linear search through one of two
 * constant tables. Application and bootloader commands are kept apart and share only the search:
 * 148 is IS_BOOTLDR to the first lookup and UNKNOWN to the second. The results are string
 * literals, so they stay valid for the whole run and are not to be freed.
 */
#include "LyraxNames.h"

#include <cstddef>

namespace {
struct Name
{
    uint16_t id;
    const char *text;
};

// The search does not depend on the order of the entries, but the first match wins, so a number
// entered twice would show only its first name.
const Name kCommandNames[] = {
    {87, "GET_RF_REGION"},         {88, "SET_RF_REGION"},          {99, "SET_PRODUCT_ID"},
    {100, "GET_PRODUCT_ID"},       {122, "GET_APP_BOARD_TYPE"},    {148, "IS_BOOTLDR"},
    {225, "SET_BOOT_SRC"},         {255, "SYSTEM_RESTART"},        {316, "IS_ALIVE"},
    {334, "GET_EXT_STATUS"},       {345, "SET_TRANSMITTER_NAME"},  {346, "GET_TRANSMITTER_NAME"},
    {361, "SET_BAUD_RATE"},        {1001, "CMD_SET_CVL_VERSION"},  {1002, "CMD_GET_CVL_VERSION"},
    {1007, "CMD_SET_LOG_LVL"},     {3000, "START_QUICK_BURN"},     {3001, "IS_QUICK_BURN_SUPPORTED"},
};

const Name kBootloaderNames[] = {
    {1, "BOOTLOADER_COMMAND_PING"},
    {2, "BOOTLOADER_COMMAND_PROTOCOL_PARAMETERS"},
    {3, "BOOTLOADER_COMMAND_BASIC_INFORMATION"},
    {4, "BOOTLOADER_COMMAND_REBOOT"},
    {5, "BOOTLOADER_COMMAND_SUPPORTED_BOOT_SOURCES"},
    {6, "BOOTLOADER_COMMAND_BOOT_SOURCE"},
    {7, "BOOTLOADER_COMMAND_UPGRADE_STATE"},
    {8, "BOOTLOADER_COMMAND_LOAD_TO_RAM_STATE"},
    {9, "BOOTLOADER_COMMAND_WRITE_CONFIGURATION"},
    {10, "BOOTLOADER_COMMAND_WRITE_DATA"},
    {11, "BOOTLOADER_COMMAND_JUMP_TO_RAM_START_ADDRESS"},
    {12, "BOOTLOADER_COMMAND_FLASH_RDID"},
    {13, "BOOTLOADER_COMMAND_FLESH_INSTRUCTION_CODE"},
    {14, "BOOTLOADER_COMMAND_SET_FLASH_LOOK_UP_TABLE_STATE"},
    {15, "BOOTLOADER_COMMAND_READ_FLASH_CONFIGURATION"},
    {16, "BOOTLOADER_COMMAND_READ_FLASH_DATA"},
    {17, "BOOTLOADER_COMMAND_ERASE_FLASH_PAGE"},
    {18, "BOOTLOADER_COMMAND_ERASE_FLASH_SECTOR"},
    {19, "BOOTLOADER_COMMAND_PROTECTED_FLASH_SECTOR_PWD"},
    {4098, "BOOTLOADER_COMMAND_OPERATION_STATUS"},
};

// The table size is deduced from the array, so a new entry needs no count to be kept in step.
template <std::size_t N>
const char *lookUp(const Name (&table)[N], uint16_t id)
{
    for (const Name &n : table)
        if (n.id == id)
            return n.text;
    // An unlisted number still gives a text, never null, so a caller can print the result without
    // a check.
    return "UNKNOWN";
}
} // namespace

const char *GetCommandName(uint16_t id)
{
    return lookUp(kCommandNames, id);
}

const char *GetBootloaderCommandName(uint16_t id)
{
    return lookUp(kBootloaderNames, id);
}
