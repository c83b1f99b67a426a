#pragma once

// Stand-in: will hold the widgets of one row of the paired-device table.
struct PairedDeviceRow
{
};
