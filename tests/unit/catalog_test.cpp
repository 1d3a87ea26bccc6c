#include "checks/catalog.h"
#include "checks/check-id.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

// The check code names checks by CheckId alone: each must have exactly one definition, whose
// id begins with its section's, and the catalog lists them in report order, section by section.
TEST(CheckCatalog, DefinesEveryCheckIdOnceInItsSection) {
    std::multiset<int> defined;
    std::set<std::string> ids;
    int section = 0;
    for (const CatalogEntry& entry : checkCatalog()) {
        SCOPED_TRACE(entry.id);
        defined.insert(static_cast<int>(entry.check));
        EXPECT_TRUE(ids.insert(entry.id).second) << "id given twice";
        EXPECT_EQ(checkDefinition(entry.check).id, entry.id) << "another entry has its CheckId";
        while (section < sectionIdCount &&
               !entry.id.starts_with(std::string(catalogSections()[section].id) + "."))
            ++section;
        EXPECT_LT(section, sectionIdCount) << "not in report order, or in no section";
    }
    for (int check = 0; check < checkIdCount; ++check)
        EXPECT_EQ(defined.count(check), 1u) << "CheckId " << check;
    ASSERT_EQ(catalogSections().size(), static_cast<std::size_t>(sectionIdCount));
    for (int i = 0; i < sectionIdCount; ++i) {
        auto id = static_cast<SectionId>(i);
        EXPECT_EQ(sectionDefinition(id).section, id);
    }
    for (const FeatureFile& feature : featureFiles) {
        EXPECT_EQ(checkDefinition(feature.check).id, feature.id);
        EXPECT_TRUE(checkDefinition(feature.check).fixable) << feature.id;
    }
}

// An id that the catalog lacks, the number past the last id among them, reads as undefined:
// the unit test above names it, and no run reads memory that holds no definition.
TEST(CheckCatalog, AnIdWithoutADefinitionReadsAsUndefined) {
    EXPECT_EQ(checkDefinition(CheckId::count).id, "undefined");
    EXPECT_EQ(checkDefinition(static_cast<CheckId>(checkIdCount + 100)).category,
              report::Category::none);
    EXPECT_EQ(checkDefinition(CheckId::environmentWendix20).id, "environment.wendix20");
}

} // namespace
