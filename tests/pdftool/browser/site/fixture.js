// Shared by the stand-in pages: sends what the page saw to the test's server, in order.
function rec(kind, ...values) {
  return fetch("/rec", {
    method: "POST",
    keepalive: true,
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ t: performance.timeOrigin + performance.now(), kind, values: values.map(String) }),
  }).catch(() => {});
}

// A list that a person works with the keyboard: ArrowDown moves to the next item, Enter or the
// space bar takes it. Starts before the first item.
function keyList(el, items, onTake) {
  let index = -1;
  const show = () => {
    el.textContent = index < 0 ? "(choose)" : items[index];
  };
  el.tabIndex = 0;
  el.addEventListener("keydown", (e) => {
    if (e.key === "ArrowDown") {
      if (index < items.length - 1) index++;
      e.preventDefault();
    } else if (e.key === "Enter" || e.key === " ") {
      if (index >= 0) onTake(items[index]);
      e.preventDefault();
    }
    show();
  });
  show();
  return {
    reset(newItems) { if (newItems) items = newItems; index = -1; show(); },
  };
}
