#pragma once

#include "site/VacancyRow.h"

#include <QByteArrayView>
#include <QString>

// False when the card page lacks the contacts heading; the caller logs
// "На странице вакансии нет контактов" then and extracts the card all the same.
bool HasContactsHeading(const QString& page);

// The eight values of one card page. Missing markers give empty values, never an error, so every
// fetched card yields exactly one row.
VacancyRow ExtractCard(const QString& cardUrl, const QString& page);

// A card read straight from its response body: the row, and whether the body holds the contacts
// heading (when it does not, the caller logs "На странице вакансии нет контактов").
struct CardFromBody {
    VacancyRow row;
    bool hasContacts = false;
};

// For every body, malformed UTF-8, a byte-order mark and an empty body included, gives the same
// row as ExtractCard(cardUrl, page) and the same answer as HasContactsHeading(page), where page is
// the body decoded as UTF-8 with the byte-order mark kept (DecodeBodyBytes). It finds the markers
// in the bytes in one forward pass and decodes only the pieces between them, so a large card costs
// no whole-page text. Pass the body as a QByteArrayView: a QByteArray would fit both overloads.
CardFromBody ExtractCard(const QString& cardUrl, QByteArrayView body);
