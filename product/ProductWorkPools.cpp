// The work pools' small jobs and the start of first runs and automatic updates.

#include "ProductManager.h"

// Stand-ins: become the quit job, the pending-check count and the first-run or automatic-update
// start.
void ProductManager::queueQuit()
{
}

void ProductManager::addPendingCheck()
{
    ++pendingChecks;
}

void ProductManager::releasePendingCheck()
{
    --pendingChecks;
}

void ProductManager::startFirstRunOrAutoUpdates()
{
}

void ProductManager::autoUpdateProducts()
{
}

// Stand-in: becomes the queueing of a verification job.
void ProductManager::verifyProduct (int, bool, bool)
{
}
