// The names by which the code refers to the report's sections and checks. The ids that the
// report writes, with each check's category and remedy, are given once, in the catalog
// (checks/catalog.cpp): a misspelt name here is a compile error, not a wrong report.
#pragma once

#include "checks/ids.h"

enum class SectionId : int {
    baseProduct,
    packages,
    jdk,
    netharbor,
    ide,
    gateway,
    environment,
    count // not a section: the number of them
};

enum class CheckId : int {
    baseProductInstalled,
    baseProductVersion,

    packagesKey,
    packagesKeySdk,
    packagesServer,
    packagesServerSdk,
    packagesAdapterRuntime,
    packagesAdapterSdk,
    packagesNote,

    jdkInstalled,
    jdkVersion,
    jdkClassesZip,
    jdkClasspath,
    jdkPath,
    jdkLib,
    jdkInclude,
    jdkNote,

    netharborInstalled,
    netharborVersion,
    netharborNote,

    ideInstalled,
    ideVersion,
    ideDirectory,
    ideFeatureOstwickDefaultIni,
    ideFeatureOstwickProjectsDat,
    ideFeatureQixDefaultIni,
    ideFeatureQixProjectsDat,
    ideFeatureCommunicationsDefaultIni,
    ideFeatureCommunicationsProjectsDat,
    ideFeatureSamplesTollanDefaultIni,
    ideFeatureSamplesTollanProjectsDat,
    ideFeatureSamplesParrowDefaultIni,
    ideFeatureSamplesParrowProjectsDat,
    ideNote,

    gatewayInstalled,
    gatewayVersion,
    gatewayClasspathDnmclient,
    gatewayClasspathDnmserver,
    gatewayConfigFile,
    gatewayConfigDceCellDirectory,
    gatewayConfigServers,
    gatewayConfigMaxServers,
    gatewayConfigRewrite,
    gatewayConfigVerdict,
    gatewaySnaNetharbor,
    gatewayNote,
    gatewayRemoteNote,

    environmentKestrin20,
    environmentWendix20,

    // Not a check: the number of them, counted by the compiler. An id added anywhere above
    // counts; nothing names it after this one.
    count
};

inline constexpr int checkIdCount = static_cast<int>(CheckId::count);
inline constexpr int sectionIdCount = static_cast<int>(SectionId::count);
