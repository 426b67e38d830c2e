// The device-model table: the device list's entry index is the model's kind,
// and every name leads back to its model, so an entry added out of place shows.
#include "app/device_models.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace tarvel;

TEST(DeviceModels, KindsNamesAndTheDeviceListAgree)
{
    std::set<std::string> names;
    bool listEnded = false;
    for (int kind = 0; kind < ModelCount(); ++kind) {
        const DeviceModel* model = FindModel(kind);
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->kind, kind);
        EXPECT_EQ(FindModel(model->name), model);
        EXPECT_TRUE(names.insert(model->name).second) << model->name;
        // The list's entries are the first kinds, in order, without a gap.
        EXPECT_FALSE(listEnded && model->inDeviceList) << model->name;
        listEnded = listEnded || !model->inDeviceList;
    }
    EXPECT_EQ(FindModel(ModelCount()), nullptr);
    EXPECT_EQ(FindModel(-1), nullptr);
    EXPECT_EQ(FindModel("kelda517"), nullptr); // the table holds the names as listed
    EXPECT_EQ(ModelOf(-1).eeprom, nullptr);
    EXPECT_EQ(ModelOf(-1).updateModeByte, 0x18);
}
