#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <sys/types.h>

namespace halvane::test
{
/** A catalogue reply of some 45 kB whose "families" lists one family 3,000 times and whose
    categories list for it holds 3,000 names, "main" and "exp" three times each, 990 others with
    an empty list in "data": read pair by pair it costs 9 million look-ups among a thousand
    members. Its products: 1001 under "main", 1002 and 1003 under "exp" (family MIRAVA). */
std::string repeatedListingsCatalogue();

/** A catalogue reply of one family whose category "exp" lists expansions (ids 300000 on, FAMILY
    MIRAVA) before its category "main" lists mains main products, each of a FAMILY of its own
    (ids 100000 on, FAMILY F0 on): asking each main product whether it is its family's first by
    walking the list costs the product of the two counts. */
std::string lateMainProductsCatalogue (int expansions, int mains);

/** A fake-server catalogue description (tools/fake-server/catalogue.js): the family MIRAVA with
    its main product 1001 and count expansions, ids 100001 on, each requiring the main product;
    without files, or with one small file each. */
juce::String manyProductsDescription (int count, bool withFiles = false);

/** A fake-server catalogue description of many families, each of one main product and
    productsPerFamily - 1 expansions, without files: family f (from 0) has the key "FAM<f>", the
    name "Fam<f>" and the product ids 1,000,000 + 1,000 f on, its main product first. */
juce::String manyFamiliesDescription (int families, int productsPerFamily);

/** Whether a thread of the process has that name, as the kernel keeps it (15 bytes at most). */
bool processHasThread (pid_t process, const std::string& name);
} // namespace halvane::test
