#pragma once

#include <QString>

// The address a run starts from, as every front end takes it from its user.

// A list page's address as the site shows it in a browser, for the warning below.
extern const char kExampleListAddress[];

// Whether the text can be a list address at all: without a scheme there is nothing to ask for.
bool LooksLikeListAddress(const QString& text);

// The two lines that ask for a list address, joined by a line break and without a time stamp:
// "Задайте ссылку на страницу со списком вакансий!" and "Пример: " with the example address.
QString ListAddressWarning();
