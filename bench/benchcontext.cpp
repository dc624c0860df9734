/*
 * Sets up https trust for the sections, remembering a failure's text so that later calls don't
 * retry.
 */
#include "benchcontext.h"

bool BenchContext::tlsReady()
{
    if (certificate.trusted())
        return true;
    if (!tlsUnavailable.isEmpty())
        return false;
    QString error;
    if (!certificate.trustInEveryRequest(&error))
        tlsUnavailable = error.isEmpty() ? QStringLiteral("unknown reason") : error;
    return tlsUnavailable.isEmpty();
}
