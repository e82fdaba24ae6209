// Error and status messages of the page's forms.
const $ = (id) => document.getElementById(id);

// An error in the message element with that id: announced (role="alert"), styled as an error with an
// icon and the word "Error", and tied to the fields at fault, which are marked invalid.
export function showError(id, message, fields = []) {
  clearError(id);
  const box = $(id);
  const icon = document.createElement("span");
  icon.className = "icon";
  icon.setAttribute("aria-hidden", "true");
  const word = document.createElement("strong");
  word.textContent = "Error:";
  const text = document.createElement("span");
  text.className = "text";
  text.textContent = message;
  const body = document.createElement("span");
  body.append(word, " ", text);
  box.replaceChildren(icon, body);
  box.hidden = false;
  for (const field of fields) {
    field.setAttribute("aria-invalid", "true");
    setDescribedBy(field, [...describedBy(field), id]);
  }
}

export function clearError(id) {
  const box = $(id);
  box.hidden = true;
  box.replaceChildren();
  for (const field of document.querySelectorAll(`[aria-describedby~="${id}"]`)) {
    field.removeAttribute("aria-invalid");
    setDescribedBy(field, describedBy(field).filter((other) => other !== id));
  }
}

// A field's own description (a hint) stays beside the error's.
function describedBy(field) {
  return (field.getAttribute("aria-describedby") ?? "").split(/\s+/).filter(Boolean);
}

function setDescribedBy(field, ids) {
  if (ids.length) field.setAttribute("aria-describedby", ids.join(" "));
  else field.removeAttribute("aria-describedby");
}
