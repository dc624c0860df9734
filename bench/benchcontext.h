#pragma once

#include "benchoptions.h"
#include "targets.h"
#include "testca.h"

#include <QString>

// What the sections share: the options, the test certificate for https and
// the targets they report on.
struct BenchContext
{
    explicit BenchContext(const BenchOptions &o) : options(o) {}

    const BenchOptions &options;
    TestCertificate certificate;
    // Why https cannot be measured; empty while it can.
    QString tlsUnavailable;
    Targets targets;

    // Makes the certificate and has every request trust it, once; false
    // (tlsUnavailable says why) when that is impossible here.
    bool tlsReady();
};
