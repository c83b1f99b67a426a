#pragma once

#include <QString>

// Product words shared by every part of the program. Messages to the user name the device with
// PRODUCT_DEVICE_NAME; window titles and console area names use PRODUCT_NAME.
extern const QString PRODUCT_DEVICE_NAME; // defined with the model catalogue: the worker names the unit too
extern const QString PRODUCT_NAME;
// The compiled-in version file is ":/myresources/" + VERSION_RESOURCE_NAME.
extern const QString VERSION_RESOURCE_NAME;
// Product key and section prefix in the update server's index.
extern const QString PRODUCT_NAME_LOWER;
// Application name of the settings store (organisation "Marovin").
extern const QString APP_NAME;
// Anchor appended to the maker's downloads page address.
extern const QString DOWNLOADS_PAGE_ANCHOR; // defined with the package record, which is built from it

// The resources live in a static library, whose registration the linker would otherwise drop. Safe to call again.
void initAppResources();
