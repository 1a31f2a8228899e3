// Texts the progress window shows for the progress step codes.
#pragma once

#include <QString>

// Empty for codes outside the table.
QString StepText(int step);
