#pragma once

#include "Metadata.h"

/** The details fetcher's private parts that tests look at or drive directly. */
class MetadataTestAccess
{
public:
    static juce::Array<Metadata::Request>& pendingIcons (Metadata& metadata) { return metadata.pendingIcons; }
    static juce::Array<Metadata::Request>& pendingJson (Metadata& metadata) { return metadata.pendingJson; }
    static int threadCount (Metadata& metadata) { return metadata.threads.size(); }

    /** Starts the batch threads at once, without going through the message loop. */
    static void startBatches (Metadata& metadata)
    {
        metadata.cancelPendingUpdate();
        metadata.handleAsyncUpdate();
    }

    static juce::StringArray pendingJsonIds (Metadata& metadata)
    {
        juce::StringArray ids;

        for (auto& request : metadata.pendingJson)
            ids.add (juce::String (request.id));

        return ids;
    }
};
