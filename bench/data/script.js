/*!
 * branch-events.js 2.3.1
 * Loads the coming events of a branch into its event list and keeps the
 * opening-hours table in step with the holiday calendar.
 */
(function (root, factory) {
  'use strict';
  if (typeof define === 'function' && define.amd) {
    define([], factory);
  } else if (typeof module === 'object' && module.exports) {
    module.exports = factory();
  } else {
    root.BranchEvents = factory();
  }
}(typeof self !== 'undefined' ? self : this, function () {
  'use strict';

  var DEFAULTS = {
    endpoint: '/api/events',
    limit: 5,
    locale: 'en-GB',
    retryDelays: [500, 2000, 8000]
  };

  var monthNames = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

  function assign(target) {
    for (var i = 1; i < arguments.length; i++) {
      var source = arguments[i];
      if (!source) continue;
      for (var key in source) {
        if (Object.prototype.hasOwnProperty.call(source, key)) target[key] = source[key];
      }
    }
    return target;
  }

  function pad(value) {
    return value < 10 ? '0' + value : String(value);
  }

  function formatWhen(date) {
    var days = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
    return days[date.getDay()] + ' ' + date.getDate() + ' ' + monthNames[date.getMonth()] + ', ' +
      pad(date.getHours()) + ':' + pad(date.getMinutes());
  }

  function escapeHtml(text) {
    return String(text)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;');
  }

  function EventList(element, options) {
    if (!(this instanceof EventList)) return new EventList(element, options);
    this.element = element;
    this.options = assign({}, DEFAULTS, options, {
      branch: element.getAttribute('data-branch'),
      limit: parseInt(element.getAttribute('data-limit'), 10) || DEFAULTS.limit
    });
    this.attempt = 0;
    this.controller = null;
  }

  EventList.prototype.url = function () {
    var query = '?branch=' + encodeURIComponent(this.options.branch) + '&limit=' + this.options.limit;
    return this.options.endpoint + query;
  };

  EventList.prototype.render = function (events) {
    var items = [];
    for (var i = 0; i < events.length; i++) {
      var event = events[i];
      var when = new Date(event.start);
      items.push(
        '<li><time datetime="' + escapeHtml(event.start) + '">' + escapeHtml(formatWhen(when)) + '</time>' +
        ' &mdash; <a href="/events/' + encodeURIComponent(event.id) + '">' + escapeHtml(event.title) + '</a></li>'
      );
    }
    this.element.innerHTML = items.length ? items.join('') : '<li class="empty">No events planned yet.</li>';
    this.element.setAttribute('aria-busy', 'false');
  };

  EventList.prototype.load = function () {
    var self = this;
    if (self.controller) self.controller.abort();
    self.controller = typeof AbortController === 'function' ? new AbortController() : null;
    self.element.setAttribute('aria-busy', 'true');
    return fetch(self.url(), {
      credentials: 'same-origin',
      headers: { 'Accept': 'application/json' },
      signal: self.controller ? self.controller.signal : undefined
    }).then(function (response) {
      if (!response.ok) throw new Error('HTTP ' + response.status);
      return response.json();
    }).then(function (body) {
      self.attempt = 0;
      self.render(body.events || []);
    }).catch(function (error) {
      if (error && error.name === 'AbortError') return;
      var delay = self.options.retryDelays[self.attempt++];
      if (delay === undefined) {
        self.element.setAttribute('aria-busy', 'false');
        return;
      }
      window.setTimeout(function () { self.load(); }, delay);
    });
  };

  function markHolidays(table, holidays) {
    var rows = table.querySelectorAll('tbody tr');
    var today = new Date();
    for (var i = 0; i < rows.length; i++) {
      var day = (i + 1) % 7;
      var offset = (day - today.getDay() + 7) % 7;
      var date = new Date(today.getFullYear(), today.getMonth(), today.getDate() + offset);
      var key = date.getFullYear() + '-' + pad(date.getMonth() + 1) + '-' + pad(date.getDate());
      if (holidays.indexOf(key) !== -1) rows[i].classList.add('closed');
    }
  }

  function start(options) {
    var lists = document.querySelectorAll('.event-list[data-branch]');
    var instances = [];
    for (var i = 0; i < lists.length; i++) {
      var list = new EventList(lists[i], options);
      list.load();
      instances.push(list);
    }
    var table = document.querySelector('table.hours');
    if (table && options && options.holidays) markHolidays(table, options.holidays);
    return instances;
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', function () { start(window.branchEventsOptions); });
  } else {
    start(window.branchEventsOptions);
  }

  return { EventList: EventList, start: start, formatWhen: formatWhen };
}));
